/*
 * Turns a daily, weekly or monthly schedule and the date of the last run into picture states and a
 * start signal. The two state functions parse the logged date with ReadDate, which may empty the
 * caller's entry, and compare the given time with NextDue. ValidationState takes the calibration
 * state as input, so that one is worked out first. Nothing is kept between calls.
 */
#include "schedule.h"

#include <cstdlib>

#include "qor/os/number_parser.h"
#include "qor/os/text.h"

namespace qor::vbs {

QOR_NUMBER_PARSER_BEGIN
Schedule MakeSchedule(unsigned scheduler, unsigned day, const std::string& time) {
    Schedule s;
    s.scheduler = scheduler;
    s.day = day;
    s.hour = std::atoi(time.substr(0, time.find(':')).c_str());
    // The size check is needed: on a shorter text size() - 2 would wrap round and substr would
    // throw.
    s.minute = std::atoi(time.size() >= 2 ? time.substr(time.size() - 2).c_str() : time.c_str());
    return s;
}
QOR_NUMBER_PARSER_END

std::time_t NextDue(int year, int month, int day, const Schedule& s) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = s.hour;
    t.tm_min = s.minute;
    // -1 lets mktime work out whether daylight time holds on that date.
    t.tm_isdst = -1;
    if (s.scheduler == 3) {
        ++t.tm_mon; // December runs over into January of the next year
        return std::mktime(&t);
    }
    const std::time_t last = std::mktime(&t);
    // Counted from the run's own date; s.day plays no part, so a weekly run of the 3rd falls due
    // on the 10th.
    if (s.scheduler == 1) return last + 86400;
    if (s.scheduler == 2) return last + 604800;
    return last;
}

namespace {

bool Scheduled(const Schedule& s) {
    return s.scheduler >= 1 && s.scheduler <= 3;
}

// The five numbers of a date entry "Y-M-D h:m", each the integer value of the text before the
// next separator; false (and the entry emptied) when year, month or day is 0.
QOR_NUMBER_PARSER_BEGIN
bool ReadDate(std::string* entry, int& y, int& m, int& d) {
    const std::string& e = *entry;
    const char seps[] = {'-', '-', ' ', ':'};
    int values[5] = {};
    std::size_t pos = 0;
    for (int i = 0; i < 5; ++i) {
        std::size_t end = i < 4 ? e.find(seps[i], pos) : std::string::npos;
        values[i] =
            std::atoi(e.substr(pos, end == std::string::npos ? std::string::npos : end - pos).c_str());
        if (end == std::string::npos) {
            // With "2031-5" the second '-' is not found: the later texts are empty and read as 0,
            // so the day is 0 and the date is refused.
            pos = e.size();
        } else {
            pos = end + 1;
        }
    }
    y = values[0];
    m = values[1];
    d = values[2];
    if (y != 0 && m != 0 && d != 0) return true;
    entry->clear();
    return false;
}
QOR_NUMBER_PARSER_END

} // namespace

int CalibrationState(std::string* entry, const Schedule& s, std::time_t now) {
    if (!entry || entry->empty()) return 2;
    if (os::IEquals(*entry, "ToBeChecked")) return 1;
    int y = 0, m = 0, d = 0;
    if (!ReadDate(entry, y, m, d)) return 0;
    return Scheduled(s) && now >= NextDue(y, m, d, s) ? 1 : 0;
}

int ValidationState(std::string* entry, int c, const Schedule& s, std::time_t now) {
    if (c != 0 || !entry || entry->empty()) return 2;
    int y = 0, m = 0, d = 0;
    if (!ReadDate(entry, y, m, d)) return 0;
    // Due is 2 here, where CalibrationState gives 1.
    return Scheduled(s) && now >= NextDue(y, m, d, s) ? 2 : 0;
}

bool ScheduledStart(const std::tm& now, const Schedule& s) {
    if (!Scheduled(s) || now.tm_hour != s.hour || now.tm_min != s.minute) return false;
    if (s.scheduler == 2) return static_cast<unsigned>(now.tm_wday) == s.day;
    if (s.scheduler == 3) return static_cast<unsigned>(now.tm_mday) == s.day;
    return true;
}

std::string InstrumentSuffix(bool halcyon, bool q9) {
    std::string s = "HR";
    if (halcyon) s = "Belcourt";
    // Tested last, so q9 wins when both are set.
    if (q9) s = "Quillon";
    return s;
}

} // namespace qor::vbs
