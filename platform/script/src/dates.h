// Dates of the language: a Date is the OLE serial number (days since 30 December 1899, the
// time of day as the fraction). Texts are written as the en-US short forms the language's
// reference shows ("3/1/2024", "1:05:09 PM"), whatever the process locale, as numbers are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qor::script::vb::dates {

struct Civil {
    int64_t year = 1899;
    int month = 12, day = 30;
    int hour = 0, minute = 0, second = 0;
};

// Serial number of a civil date (any month and day: they roll over into the next units).
double SerialOfDay(int64_t year, int64_t month, int64_t day);
// The civil date and time of a serial number (time rounded to the second).
Civil CivilOf(double serial);
// Weekday of a serial number, 1 = Sunday ... 7 = Saturday.
int WeekdayOf(double serial);

constexpr double kMinDate = -657434.0;        // 1 January 100
constexpr double kMaxDate = 2958465.99998843; // 31 December 9999 23:59:59
bool InRange(double serial);

// "m/d/yyyy", "h:mm:ss AM" or both; the date alone at midnight, the time alone on day 0.
std::string GeneralText(double serial);
std::string ShortDate(double serial);
std::string LongDate(double serial);  // "Friday, March 1, 2024"
std::string LongTime(double serial);  // "1:05:09 PM"
std::string ShortTime(double serial); // "13:05"
std::string MonthName(int month, bool abbreviated);
std::string WeekdayName(int weekday, bool abbreviated); // 1 = Sunday

// Reads a date, a time or both ("3/1/2024", "2024-03-01", "March 1, 2024", "1 Mar 2024",
// "13:05", "1:05:09 PM", "3/1/2024 13:05"); nothing when the text is none.
std::optional<double> Parse(const std::string& text);

} // namespace qor::script::vb::dates
