// The known faults of a conformance suite: faults of the product the suite finds and that are
// being mended elsewhere, each named by its rows ("*" for every row, else names separated by
// spaces), its check and the reason. A failing check so marked is printed with its reason
// instead of failing the suite; a mark whose check passes is printed too, so that it can go.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace qor::conformance {

struct KnownFault {
    const char* row;
    const char* check;
    const char* reason;
};

// The checks of one row of a suite against the suite's known faults.
class KnownFaultChecks {
public:
    explicit KnownFaultChecks(const std::vector<KnownFault>& faults) : faults_(faults) {}

    const KnownFault* Find(const std::string& row, const std::string& check) const {
        for (const KnownFault& k : faults_)
            if (check == k.check &&
                (std::string(k.row) == "*" ||
                 (" " + std::string(k.row) + " ").find(" " + row + " ") != std::string::npos))
                return &k;
        return nullptr;
    }
    // One check of the row: a failure, unless the row's fault in it is a known one (printed with
    // its reason, once per check and row).
    void Check(const char* row, bool ok, const char* check, const std::string& message) {
        asked_.insert(check);
        if (ok) return;
        if (const KnownFault* k = Find(row, check)) {
            if (failed_.insert(check).second)
                std::printf("[ KNOWN    ] %s %s: %s (first seen: %s)\n", row, check, k->reason,
                            message.c_str());
            return;
        }
        ADD_FAILURE() << check << ": " << message;
    }
    // At the end of the row: the marks of the row whose checks were asked and passed.
    void ReportMarksNoLongerSeen(const char* row) const {
        for (const KnownFault& k : faults_)
            if (Find(row, k.check) == &k && asked_.count(k.check) && !failed_.count(k.check))
                std::printf("[ KNOWN    ] %s %s: no longer seen, the mark can go (%s)\n", row, k.check,
                            k.reason);
    }

private:
    const std::vector<KnownFault>& faults_;
    std::set<std::string> asked_, failed_;
};

} // namespace qor::conformance
