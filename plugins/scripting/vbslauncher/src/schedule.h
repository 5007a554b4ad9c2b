// The schedule of the automatic calibration: when a calibration or validation is due for the
// current laser and grating, and when the scheduled run starts. Times are local calendar times
// (std::mktime), so a day the following month lacks runs over into the month after it.
#pragma once

#include <ctime>
#include <string>

namespace qor::vbs {

struct Schedule {
    unsigned scheduler = 0; // 1 daily, 2 weekly, 3 monthly; anything else: none
    unsigned day = 1;       // weekly: 0 Sunday - 6 Saturday; monthly: day of the month
    int hour = 0, minute = 0;
};

// "Time": the hour before the first ':', the minute from the last two characters.
Schedule MakeSchedule(unsigned scheduler, unsigned day, const std::string& time);

// The next due time of a run made on year-month-day (at the scheduled hour and minute).
std::time_t NextDue(int year, int month, int day, const Schedule& s);

// Picture of the calibration for table entry `entry` (0 up to date, 1 due, 2 never done): an
// entry that gives no date is emptied (0). `outOfRange`: the laser and grating have no entry.
int CalibrationState(std::string* entry, const Schedule& s, std::time_t now);
// The same for validation, after the calibration state c.
int ValidationState(std::string* entry, int c, const Schedule& s, std::time_t now);
// True in the scheduled minute (and, weekly or monthly, on the scheduled day).
bool ScheduledStart(const std::tm& now, const Schedule& s);

// The instrument suffix of the validation scripts.
std::string InstrumentSuffix(bool halcyon, bool q9);

} // namespace qor::vbs
