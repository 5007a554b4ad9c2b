// An older spectrometer controller as its configuration programs see it: a main program that
// answers the state query, identification ("y") and version ("z"); a boot program reached by the
// restart escape, in which the monitor reads controller memory ("R"), sends and accepts the raw
// configuration bytes ("I", "F", "D", "K") and starts the main program again ("O2000").
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "qor/sim/sim.h"

namespace qor::sim {

class LegacyConfigBoard : public Instrument {
public:
    // state: 'F' main program, 'B' boot program, '*' boot program that wants the monitor escape,
    // 'x' answers the state query with garbage, 0 answers nothing.
    explicit LegacyConfigBoard(std::string version = "vTESSELIN 3.1\r", char state = 'F');
    std::string OnBytes(std::string_view in) override;

    void SetIdentification(const std::string& text);
    void SetVersion(const std::string& text);
    void SetState(char state);
    // Controller memory: `text` from `address` on.
    void SetMemory(unsigned address, const std::string& text);
    // The raw configuration bytes in the controller's order.
    void SetConfiguration(const std::vector<unsigned char>& bytes);
    std::vector<unsigned char> Configuration() const;
    // Answers of "F", "K" and of the "D" of a byte index (2 accepts).
    void SetAccessAnswer(unsigned char c);
    void SetStoreAnswer(unsigned char c);
    void RefuseByte(int index);
    // The state the restart escape leads to ('B' by default; 0: the restart does nothing).
    void SetStateAfterReboot(char state);
    // The next n state queries are answered with garbage.
    void SetGarbageQueries(int n);
    char State() const;
    int Reboots() const;
    // "D" writes received (index, value) and whether "K" stored them.
    std::vector<std::pair<int, int>> Writes() const;
    bool Stored() const;

private:
    std::string OnByte(unsigned char b);
    std::string OnLine(const std::string& line);
    mutable std::mutex mutex_;
    std::string version_, identification_ = "Controller 1\r";
    char state_;
    char afterReboot_ = 'B';
    int reboots_ = 0;
    int garbage_ = 0;
    std::map<unsigned, unsigned char> memory_;
    std::vector<unsigned char> config_, pending_;
    unsigned char access_ = 2, store_ = 2;
    std::set<int> refused_;
    std::vector<std::pair<int, int>> writes_;
    bool stored_ = false;
    bool inLine_ = false, pendingEscape_ = false;
    std::string line_;
    int writeStage_ = 0; // 1: value of a "D" expected, 2: its index
    int writeValue_ = 0;
};

} // namespace qor::sim
