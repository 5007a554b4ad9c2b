/*
 * Converts between date serials and calendar fields, writes dates and times as text and reads them
 * back. The calendar work goes through a day count from 1970, shifted by kEpochShift to the
 * serial's own day 0. Functions that read a serial split it with DatesSplit into whole days and
 * rounded seconds, so date, time and weekday agree about the day. Parse goes the other way in
 * stages: it cuts the text into tokens, takes out the time, reads the rest as a date and joins
 * both into one serial. Nothing is kept between calls but constant tables.
 */
#include "dates.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qor::script::vb::dates {

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days from 1 January 1970 of a proleptic Gregorian date (month 1..12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // The year is counted from March, so 29 February is its last day and one formula covers the
    // month lengths. 1 March 2024 gives era 5, year 24 of the era and day 0 of that year: 5 *
    // 146097 + 8766 - 719468 = 19783.
    y -= m <= 2;
    // Integer division rounds towards zero; the 399 makes it round down, so yoe stays in 0..399
    // for negative years too.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil. It takes off whole eras of 146097 days, then years, then months
// counted from March: 19783 becomes 739251, which is era 5, day 8766 of the era, year 24, day 0,
// so 1 March 2024.
void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. The last term is for the final day of an
    // era, which would otherwise come out as year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    // Years ran from March up to here, so January and February belong to the next calendar year.
    y += m <= 2;
}

constexpr int64_t kEpochShift = 25569; // serial of 1 January 1970

// Whole days and seconds of the day; OLE dates before day 0 keep their time as a positive
// fraction (-1.25 is 29 December 1899, 6:00).
void DatesSplit(double serial, int64_t& days, int64_t& seconds) {
    double whole = std::trunc(serial);
    double frac = std::fabs(serial - whole);
    // Rounded, since most times have no exact binary fraction and cutting off could lose a second.
    seconds = int64_t(std::llround(frac * 86400.0));
    days = int64_t(whole);
    // Rounding can reach a full day, which would read as hour 24. 1.999999 is 86399.9 seconds into
    // day 1 and becomes midnight of day 2.
    if (seconds >= 86400) {
        seconds -= 86400;
        days += serial < 0 ? -1 : 1;
    }
}

std::string TwoDigits(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

} // namespace

// Months roll over into years first, then the day is counted from the first of the month found.
// Month 14 of 2024 is February 2025, month 0 is December 2023, and day 0 is the last day of the
// month before.
double SerialOfDay(int64_t year, int64_t month, int64_t day) {
    int64_t m0 = month - 1;
    // Rounds down for months before January: month 0 has m0 = -1, and (11 + 1) / 12 takes one year
    // off.
    int64_t y = year + (m0 >= 0 ? m0 / 12 : -((11 - m0) / 12));
    int64_t m = m0 - (y - year) * 12 + 1;
    return double(DaysFromCivil(y, m, 1) + (day - 1) + kEpochShift);
}

bool InRange(double serial) {
    return serial >= kMinDate - 1 && serial < kMaxDate + 1;
}

Civil CivilOf(double serial) {
    Civil c;
    int64_t days, secs;
    DatesSplit(serial, days, secs);
    CivilFromDays(days - kEpochShift, c.year, c.month, c.day);
    c.hour = int(secs / 3600);
    c.minute = int(secs / 60 % 60);
    c.second = int(secs % 60);
    return c;
}

int WeekdayOf(double serial) {
    int64_t days, secs;
    DatesSplit(serial, days, secs);
    // Day 0 (30 December 1899) was a Saturday.
    int64_t w = (days + 6) % 7;
    // The remainder takes the sign of the dividend: day -8 gives -2, which becomes 5 and is
    // returned as 6, a Friday.
    if (w < 0) w += 7;
    return int(w) + 1;
}

std::string ShortDate(double serial) {
    Civil c = CivilOf(serial);
    return std::to_string(c.month) + "/" + std::to_string(c.day) + "/" + std::to_string(c.year);
}

std::string LongTime(double serial) {
    Civil c = CivilOf(serial);
    // Hours 0 and 12 both show as 12: 0:05 is "12:05:00 AM" and 12:05 is "12:05:00 PM".
    int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    return std::to_string(h12) + ":" + TwoDigits(c.minute) + ":" + TwoDigits(c.second) +
           (c.hour < 12 ? " AM" : " PM");
}

std::string ShortTime(double serial) {
    Civil c = CivilOf(serial);
    return TwoDigits(c.hour) + ":" + TwoDigits(c.minute);
}

std::string LongDate(double serial) {
    Civil c = CivilOf(serial);
    return std::string(kDays[WeekdayOf(serial) - 1]) + ", " + kMonths[c.month - 1] + " " +
           std::to_string(c.day) + ", " + std::to_string(c.year);
}

std::string GeneralText(double serial) {
    int64_t days, secs;
    DatesSplit(serial, days, secs);
    // The day 0 (12/30/1899) is no date: only the time shows, midnight too.
    if (days == 0) return LongTime(serial);
    // Tests the rounded seconds, so a time that would print as midnight is left out.
    if (secs == 0) return ShortDate(serial);
    return ShortDate(serial) + " " + LongTime(serial);
}

// month must be 1..12, since the table is indexed as given. The short form is the first three
// letters.
std::string MonthName(int month, bool abbreviated) {
    std::string s = kMonths[month - 1];
    return abbreviated ? s.substr(0, 3) : s;
}

std::string WeekdayName(int weekday, bool abbreviated) {
    std::string s = kDays[weekday - 1];
    return abbreviated ? s.substr(0, 3) : s;
}

namespace {

// One piece of the text read by Parse. Words and separators fill text; numbers fill value and
// digits. The digit count, leading zeros included, later tells a year from a day.
struct Tok {
    enum Kind { Num, Word, Sep } kind;
    std::string text;
    int64_t value = 0;
    int digits = 0;
};

// Accepts any start of a month name from three letters on, in any case: "mar", "Sept" and "March"
// match, "ma" does not. Three letters tell the twelve names apart, so the first hit is the right
// one. Returns 1..12, or 0 for no month.
int MonthOfWord(const std::string& w) {
    if (w.size() < 3) return 0;
    for (int i = 0; i < 12; ++i) {
        std::string m = kMonths[i];
        if (w.size() > m.size()) continue;
        bool ok = true;
        for (size_t k = 0; k < w.size() && ok; ++k)
            ok = std::tolower(static_cast<unsigned char>(w[k])) ==
                 std::tolower(static_cast<unsigned char>(m[k]));
        if (ok) return i + 1;
    }
    return 0;
}

// Matches like MonthOfWord. Parse drops such a word without comparing it with the date.
bool IsWeekdayWord(const std::string& w) {
    if (w.size() < 3) return false;
    for (const char* d : kDays) {
        std::string s = d;
        if (w.size() > s.size()) continue;
        bool ok = true;
        for (size_t k = 0; k < w.size() && ok; ++k)
            ok = std::tolower(static_cast<unsigned char>(w[k])) ==
                 std::tolower(static_cast<unsigned char>(s[k]));
        if (ok) return true;
    }
    return false;
}

// Years of one or two digits fall in 1930..2029: 29 is 2029, 30 is 1930. Longer ones stand as
// written, so "024" is the year 24, which Parse refuses.
int64_t FullYear(const Tok& t) {
    if (t.digits <= 2) return t.value < 30 ? 2000 + t.value : 1900 + t.value;
    return t.value;
}

} // namespace

// The time is taken out before the date is read, so that its numbers do not count as day, month or
// year. "3/1/2024 13:05" leaves 3, 1 and 2024 for the date and ends as 45352 + 47100 / 86400.
std::optional<double> Parse(const std::string& text) {
    if (text.size() > 100) return std::nullopt;
    std::vector<Tok> toks;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isdigit(c)) {
            Tok t{Tok::Num, {}};
            // At most nine digits, so the value fits the int casts below; a tenth digit refuses
            // the text.
            while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && t.digits < 9) {
                t.value = t.value * 10 + (text[i] - '0');
                ++t.digits;
                ++i;
            }
            if (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
            toks.push_back(t);
        } else if (std::isalpha(c)) {
            Tok t{Tok::Word, {}};
            while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
                t.text += char(std::tolower(static_cast<unsigned char>(text[i++])));
            toks.push_back(t);
        } else if (c == '/' || c == '-' || c == ':' || c == '.') {
            toks.push_back(Tok{Tok::Sep, std::string(1, char(c))});
            ++i;
        } else if (c == ' ' || c == ',' || c == '\t') {
            ++i;
        } else {
            return std::nullopt;
        }
    }
    // The time part: numbers joined by ':' (and an AM/PM word).
    bool haveTime = false, haveDate = false;
    int hour = 0, minute = 0, second = 0;
    int ampm = 0;
    std::vector<Tok> rest;
    for (size_t i = 0; i < toks.size(); ++i) {
        if (toks[i].kind == Tok::Num && i + 2 < toks.size() && toks[i + 1].kind == Tok::Sep &&
            toks[i + 1].text == ":" && toks[i + 2].kind == Tok::Num) {
            if (haveTime) return std::nullopt;
            haveTime = true;
            hour = int(toks[i].value);
            minute = int(toks[i + 2].value);
            // Leaves i on the last token used; the loop's own step moves past it.
            i += 2;
            if (i + 2 < toks.size() && toks[i + 1].kind == Tok::Sep && toks[i + 1].text == ":" &&
                toks[i + 2].kind == Tok::Num) {
                second = int(toks[i + 2].value);
                i += 2;
            }
            continue;
        }
        if (toks[i].kind == Tok::Word &&
            (toks[i].text == "am" || toks[i].text == "pm" || toks[i].text == "a" || toks[i].text == "p")) {
            ampm = toks[i].text[0] == 'a' ? 1 : 2;
            continue;
        }
        if (toks[i].kind == Tok::Num && i + 1 < toks.size() && toks[i + 1].kind == Tok::Word &&
            (toks[i + 1].text == "am" || toks[i + 1].text == "pm") && rest.empty() == false && !haveTime) {
            // "3 PM" after a date
            haveTime = true;
            // The AM or PM word is left for the next round, which sets ampm.
            hour = int(toks[i].value);
            continue;
        }
        rest.push_back(toks[i]);
    }
    if (ampm) {
        // AM and PM need an hour of the 12-hour clock, so "13:05 PM" is refused. Then 12 AM
        // becomes 0, 12 PM stays 12 and 1 PM becomes 13.
        if (!haveTime || hour < 1 || hour > 12) return std::nullopt;
        if (ampm == 1 && hour == 12) hour = 0;
        if (ampm == 2 && hour != 12) hour += 12;
    }
    if (haveTime && (hour > 23 || minute > 59 || second > 59)) return std::nullopt;
    // The date part.
    std::vector<Tok> nums;
    int month = 0;
    for (const Tok& t : rest) {
        // Separators have done their work as borders between numbers: 3/1/2024, 3-1-2024 and
        // 3.1.2024 read alike.
        if (t.kind == Tok::Sep) continue;
        if (t.kind == Tok::Word) {
            if (int m = MonthOfWord(t.text)) {
                if (month) return std::nullopt;
                month = m;
                continue;
            }
            if (IsWeekdayWord(t.text)) continue;
            return std::nullopt;
        }
        nums.push_back(t);
    }
    int64_t y = 1899;
    int64_t m = 12, d = 30;
    if (month) {
        // "March 1, 2024", "1 March 2024", "March 2024"
        if (nums.size() == 2) {
            haveDate = true;
            m = month;
            // The number with three digits or more is the year, on either side. When both are
            // short the day comes first: "1 Mar 24" is 1 March 2024.
            if (nums[0].digits <= 2 && nums[1].digits >= 3) {
                d = nums[0].value;
                y = FullYear(nums[1]);
            } else if (nums[1].digits <= 2 && nums[0].digits >= 3) {
                y = FullYear(nums[0]);
                d = nums[1].value;
            } else {
                d = nums[0].value;
                y = FullYear(nums[1]);
            }
        } else if (nums.size() == 1) {
            haveDate = true;
            m = month;
            if (nums[0].digits >= 3) {
                y = FullYear(nums[0]);
                d = 1;
            } else {
                d = nums[0].value;
                y = 0; // this year: not known here; the caller gives the current year
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    } else if (nums.size() == 3) {
        haveDate = true;
        if (nums[0].digits >= 3) { // yyyy-mm-dd
            y = nums[0].value;
            m = nums[1].value;
            d = nums[2].value;
        } else { // m/d/yyyy
            m = nums[0].value;
            d = nums[1].value;
            y = FullYear(nums[2]);
        }
    } else if (!nums.empty()) {
        return std::nullopt;
    }
    if (!haveDate && !haveTime) return std::nullopt;
    double serial = 0;
    if (haveDate) {
        if (m < 1 || m > 12 || d < 1 || y < 100 || y > 9999) return std::nullopt;
        static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // Checked here because SerialOfDay would roll 30 February over into March.
        if (d > kLen[m - 1] + (m == 2 && leap)) return std::nullopt;
        serial = SerialOfDay(y, m, d);
    }
    // Before day 0 the time counts away from zero, as DatesSplit expects: 12/29/1899 6:00 is -1 -
    // 0.25 = -1.25. A time alone keeps serial 0 and gives the bare fraction.
    double t = (hour * 3600 + minute * 60 + second) / 86400.0;
    return serial < 0 ? serial - t : serial + t;
}

} // namespace qor::script::vb::dates
