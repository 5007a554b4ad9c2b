// Built-in functions of dates, formats and texts (the rest are in builtins.cpp).
#include "dates.h"
#include "interp.h"

#include <qor/com/module.h>
#include <qor/os/clock.h>

#include "qor/os/number_parser.h"
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qor::script::vb {
namespace {

using Args = std::vector<Var>;

// An argument can be absent in two ways: the list ends before index i, or the call left its place
// empty, as the second one in FormatNumber(x, , 0). Both count as not given, so optional arguments
// should be tested here and not by a.size() alone.
bool HasArg(const Args& a, size_t i) {
    return a.size() > i && !qor::com::IsMissing(a[i]);
}

// The gate for computed dates: a serial that is infinite, NaN or outside the range of dates raises
// 5 instead of becoming a VT_DATE that the other functions could not take apart.
Var MakeDate(double serial) {
    if (!std::isfinite(serial) || !dates::InRange(serial)) Fail(5);
    return Var(serial, VT_DATE);
}

int32_t IntArg(const Args& a, size_t i, int32_t def) {
    return HasArg(a, i) ? ToLong(a[i]) : def;
}

// ---------------------------------------------------------------------------------------------
// Dates

Var Now(Interpreter&, Args&) {
    // The clock is read once, so the day and the time belong to the same instant even when
    // midnight falls during the call. tm_year counts from 1900 and tm_mon from 0, hence the two
    // corrections.
    std::tm t = qor::os::LocalTimeNow();
    return Var(dates::SerialOfDay(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday) +
                   (t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0,
               VT_DATE);
}
Var DateFn(Interpreter&, Args&) {
    std::tm t = qor::os::LocalTimeNow();
    return Var(dates::SerialOfDay(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), VT_DATE);
}
Var TimeFn(Interpreter&, Args&) {
    std::tm t = qor::os::LocalTimeNow();
    return Var((t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec) / 86400.0, VT_DATE);
}
Var DateSerial(Interpreter&, Args& a) {
    int64_t y = ToLong(a[0]);
    // Two-digit years are windowed: 0 to 29 become 2000 to 2029, and 30 to 99 become 1930 to 1999.
    // So 29 gives 2029 and 30 gives 1930.
    if (y >= 0 && y < 30)
        y += 2000;
    else if (y >= 30 && y < 100)
        y += 1900;
    return MakeDate(dates::SerialOfDay(y, ToLong(a[1]), ToLong(a[2])));
}
Var TimeSerial(Interpreter&, Args& a) {
    // The sum is made in double, as the hours times 3600 could overflow a 32-bit integer.
    double secs = double(ToLong(a[0])) * 3600 + double(ToLong(a[1])) * 60 + double(ToLong(a[2]));
    double d = secs / 86400.0;
    if (d < 0) { // before midnight: the day before, with the time as its positive fraction
        double day = std::floor(d);
        // In a negative serial the whole part is the day and the size of the fraction is the time.
        // Six hours before midnight is d = -0.25: day is -1, d - day is 0.75, and the result is
        // -1.75, which means day -1 at 18:00.
        d = day - (d - day);
    }
    return MakeDate(d);
}
Var CDate(Interpreter&, Args& a) {
    return MakeDate(ToDate(a[0]));
}
Var DateValue(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    // Truncation toward zero is right on both sides of day zero, as the fraction is only the time:
    // -1.75 becomes -1, where floor would give -2, another day.
    return MakeDate(std::trunc(ToDate(a[0])));
}
Var TimeValue(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    double d = ToDate(a[0]);
    return MakeDate(std::fabs(d - std::trunc(d)));
}
Var IsDate(Interpreter&, Args& a) {
    const VARIANT& v = Deref(a[0]);
    if (v.vt == VT_DATE) return MakeBool(true);
    // Numbers are not dates here, although ToDate would convert them. For a text only dates::Parse
    // decides; the fallback of ToDate that reads a text as a number is not tried.
    if (v.vt != VT_BSTR) return MakeBool(false);
    return MakeBool(dates::Parse(qor::com::BstrToUtf8(v.bstrVal)).has_value());
}
// The part is a template argument so that each instance has the plain Builtin signature and can
// stand in kMore: 0 is the year, 1 the month, 2 the day, 3 the hour, 4 the minute, 5 the second.
template <int Part> Var DatePartOf(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    dates::Civil c = dates::CivilOf(ToDate(a[0]));
    int v = Part == 0   ? int(c.year)
            : Part == 1 ? c.month
            : Part == 2 ? c.day
            : Part == 3 ? c.hour
            : Part == 4 ? c.minute
                        : c.second;
    return Var(int16_t(v));
}
// Reads the optional first day of the week at index i, as 1 (Sunday) to 7. Left out it is Sunday,
// and other values raise 5, so WeekdayFrom gets a number in its range.
int FirstDay(const Args& a, size_t i) {
    int32_t f = IntArg(a, i, 1);
    if (f == 0) f = 1; // the system's first day of the week: Sunday
    if (f < 1 || f > 7) Fail(5);
    return f;
}
int WeekdayFrom(double serial, int first) {
    // Position of the day in a week that begins on `first`, 1 to 7. With Monday (2) as the first
    // day, a Sunday (1) gives (1 - 2 + 7) % 7 + 1 = 7. The + 7 keeps the left side of % from going
    // negative.
    return (dates::WeekdayOf(serial) - first + 7) % 7 + 1;
}
Var Weekday(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    return Var(int16_t(WeekdayFrom(ToDate(a[0]), FirstDay(a, 1))));
}
Var MonthName(Interpreter&, Args& a) {
    int32_t m = ToLong(a[0]);
    if (m < 1 || m > 12) Fail(5);
    return MakeStr(dates::MonthName(m, HasArg(a, 1) && ToBool(a[1])));
}
Var WeekdayName(Interpreter&, Args& a) {
    int32_t w = ToLong(a[0]);
    int first = FirstDay(a, 2);
    if (w < 1 || w > 7) Fail(5);
    // Turns the position in the week back into a day counted from Sunday, the reverse of
    // WeekdayFrom: position 1 with first = 2 gives (0 + 2 - 1) % 7 + 1 = 2, Monday.
    return MakeStr(dates::WeekdayName((w - 1 + first - 1) % 7 + 1, HasArg(a, 1) && ToBool(a[1])));
}
Var FormatDateTime(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    double d = ToDate(a[0]);
    // ToDate checks the range of numbers but returns a parsed text as it is, so the range is
    // tested again before the formatting.
    if (!dates::InRange(d)) Fail(5);
    switch (IntArg(a, 1, 0)) {
    case 0:
        return MakeStr(dates::GeneralText(d));
    case 1:
        return MakeStr(dates::LongDate(d));
    case 2:
        return MakeStr(dates::ShortDate(d));
    case 3:
        return MakeStr(dates::LongTime(d));
    case 4:
        return MakeStr(dates::ShortTime(d));
    default:
        Fail(5);
    }
}

enum class Unit { Year, Quarter, Month, DayOfYear, Day, Weekday, Week, Hour, Minute, Second };
// Interval names are matched without regard to case, and an unknown one raises 5. Note that "m" is
// the month and "n" the minute. "w" means something different to each caller: DateAdd adds days,
// DateDiff counts spans of seven days, and DatePart gives the day of the week.
Unit UnitOf(const Var& v) {
    std::string s = ToUtf8(v);
    for (auto& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (s == "yyyy") return Unit::Year;
    if (s == "q") return Unit::Quarter;
    if (s == "m") return Unit::Month;
    if (s == "y") return Unit::DayOfYear;
    if (s == "d") return Unit::Day;
    if (s == "w") return Unit::Weekday;
    if (s == "ww") return Unit::Week;
    if (s == "h") return Unit::Hour;
    if (s == "n") return Unit::Minute;
    if (s == "s") return Unit::Second;
    Fail(5);
}
// The time as a fraction of a day, positive for serials below zero as well: -1.25 is 6:00 on day
// -1 and gives 0.25.
double TimeOfDay(double d) {
    return std::fabs(d - std::trunc(d));
}
Var DateAdd(Interpreter&, Args& a) {
    Unit u = UnitOf(a[0]);
    // A fractional count is cut toward zero, so 1.9 adds one unit. The limit that follows keeps
    // the count well inside int64_t when the month arithmetic converts it.
    double n = std::trunc(ToDouble(a[1]));
    if (std::fabs(n) > 1e9) Fail(5);
    double d = ToDate(a[2]);
    // Moves d by k calendar months through a running count of months, keeping the time of day. 31
    // January 2024 plus one month: total = 2024 * 12 + 0 + 1 = 24289, so y = 2024 and m = 2, and
    // day 31 is cut to 29 because the year is a leap year.
    auto months = [&](double k) {
        dates::Civil c = dates::CivilOf(d);
        int64_t total = c.year * 12 + (c.month - 1) + int64_t(k);
        int64_t y = total / 12, m = total % 12 + 1;
        static const int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        int64_t day =
            std::min<int64_t>(c.day, kLen[m - 1] + (m == 2 && leap)); // the month's last day at most
        double s = dates::SerialOfDay(y, m, day);
        // The time has to be put on away from zero, as the fraction has the sign of the day: day
        // -2 at 6:00 is -2.25, not -1.75.
        return s < 0 ? s - TimeOfDay(d) : s + TimeOfDay(d);
    };
    double r;
    switch (u) {
    case Unit::Year:
        r = months(n * 12);
        break;
    case Unit::Quarter:
        r = months(n * 3);
        break;
    case Unit::Month:
        r = months(n);
        break;
    case Unit::DayOfYear:
    case Unit::Day:
    case Unit::Weekday:
        // The three day units are the same here: "w" adds calendar days and does not skip
        // weekends.
        r = d + n;
        break;
    case Unit::Week:
        r = d + 7 * n;
        break;
    case Unit::Hour:
        r = d + n / 24;
        break;
    case Unit::Minute:
        r = d + n / 1440;
        break;
    default:
        r = d + n / 86400;
        break;
    }
    return MakeDate(r);
}
int64_t SecondsOf(double d) {
    double day = std::trunc(d);
    // The time is rounded to whole seconds first, because most times have no exact binary
    // fraction. Otherwise an hour stored as slightly less than 3600 seconds would be cut to 3599,
    // and the divisions in DateDiff would put it in the hour before.
    return int64_t(day) * 86400 + std::llround(TimeOfDay(d) * 86400) * (d < 0 ? -1 : 1);
}
// For most units this counts the boundaries crossed, not the time elapsed: from 31 December to 1
// January is one year, one quarter, one month and one day. The result is negative when the second
// date is the earlier one. A Null date raises 94 in ToDate.
Var DateDiff(Interpreter&, Args& a) {
    Unit u = UnitOf(a[0]);
    double d1 = ToDate(a[1]), d2 = ToDate(a[2]);
    int first = FirstDay(a, 3);
    dates::Civil c1 = dates::CivilOf(d1), c2 = dates::CivilOf(d2);
    double day1 = std::floor(d1), day2 = std::floor(d2);
    int64_t r;
    switch (u) {
    case Unit::Year:
        r = c2.year - c1.year;
        break;
    case Unit::Quarter:
        // Quarters are numbered through the years: December 2023 is 2023 * 4 + 3 = 8095 and
        // January 2024 is 2024 * 4 + 0 = 8096, one apart.
        r = (c2.year * 4 + (c2.month - 1) / 3) - (c1.year * 4 + (c1.month - 1) / 3);
        break;
    case Unit::Month:
        r = (c2.year * 12 + c2.month) - (c1.year * 12 + c1.month);
        break;
    case Unit::DayOfYear:
    case Unit::Day:
        // Both serials are rebuilt from the civil date, which drops the time: 23:59 to 00:01 of
        // the next day is one day.
        r = int64_t(dates::SerialOfDay(c2.year, c2.month, c2.day) -
                    dates::SerialOfDay(c1.year, c1.month, c1.day));
        break;
    case Unit::Weekday:
        // Full spans of seven days, with the rest cut off: 13 days give 1. Unlike "ww", the first
        // day of the week plays no part.
        r = int64_t(dates::SerialOfDay(c2.year, c2.month, c2.day) -
                    dates::SerialOfDay(c1.year, c1.month, c1.day)) /
            7;
        break;
    case Unit::Week: {
        // Calendar weeks: the first days of the week between the two dates.
        auto weekStart = [&](double day) { return day - (WeekdayFrom(day, first) - 1); };
        // Both values are starts of a week, so their distance is a multiple of 7 and the division
        // is exact. From a Saturday to the Sunday after it gives 1 when weeks start on Sunday.
        r = int64_t(weekStart(day2) - weekStart(day1)) / 7;
        break;
    }
    case Unit::Hour:
        // Each side is divided before the subtraction, which is what counts the boundaries: 10:59
        // to 11:00 is one hour, although only a minute passed.
        r = SecondsOf(d2) / 3600 - SecondsOf(d1) / 3600;
        break;
    case Unit::Minute:
        r = SecondsOf(d2) / 60 - SecondsOf(d1) / 60;
        break;
    default:
        r = SecondsOf(d2) - SecondsOf(d1);
        break;
    }
    return MakeInt(r, false);
}
Var DatePart(Interpreter&, Args& a) {
    Unit u = UnitOf(a[0]);
    // The unit is already checked at this point, so a bad interval name raises 5 even when the
    // date is Null.
    if (IsNullVar(a[1])) return MakeNull();
    double d = ToDate(a[1]);
    int first = FirstDay(a, 2);
    dates::Civil c = dates::CivilOf(d);
    int v;
    switch (u) {
    case Unit::Year:
        v = int(c.year);
        break;
    case Unit::Quarter:
        v = (c.month - 1) / 3 + 1;
        break;
    case Unit::Month:
        v = c.month;
        break;
    case Unit::DayOfYear:
        // Counted from 1: 1 January gives 0 + 1, and 1 February gives 31 + 1 = 32.
        v = int(dates::SerialOfDay(c.year, c.month, c.day) - dates::SerialOfDay(c.year, 1, 1)) + 1;
        break;
    case Unit::Day:
        v = c.day;
        break;
    case Unit::Weekday:
        v = WeekdayFrom(d, first);
        break;
    case Unit::Week: {
        // The week that holds 1 January is week 1.
        double jan1 = dates::SerialOfDay(c.year, 1, 1);
        // The start of week 1, which may lie in the year before. If 1 January is a Wednesday and
        // weeks start on Sunday, start is three days earlier: 4 January gives (3 + 3) / 7 + 1 = 1
        // and 5 January gives (4 + 3) / 7 + 1 = 2.
        double start = jan1 - (WeekdayFrom(jan1, first) - 1);
        v = int((std::floor(d) - start) / 7) + 1;
        break;
    }
    case Unit::Hour:
        v = c.hour;
        break;
    case Unit::Minute:
        v = c.minute;
        break;
    default:
        v = c.second;
        break;
    }
    return Var(int32_t(v));
}

// ---------------------------------------------------------------------------------------------
// Formats (en-US: '.' decimal mark, ',' groups of three, "$", negative currency in parentheses)

// The value rounded half away from zero to `digits` decimals, as the decimal text of its
// 15 significant digits (so 1.005 rounds to 1.01, as it is written).
QOR_NUMBER_PARSER_BEGIN
std::string Fixed(double v, int digits, bool& negative) {
    // Infinity and NaN have no digits to take apart below, so they raise 6 (overflow). The sign
    // goes out through `negative`, and the returned text never holds one.
    if (!std::isfinite(v)) Fail(6);
    negative = v < 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    // mantissa digits and exponent
    std::string mant;
    // Only digits are taken, so the decimal mark is dropped whatever character it is. For 1.005
    // the buffer holds 1.00500000000000e+00, and mant becomes 100500000000000.
    for (char* p = buf; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') mant += *p;
    int exp = std::atoi(std::strchr(buf, 'e') + 1);
    // digits before the decimal point: exp + 1
    int intDigits = exp + 1;
    // For 1.005 with 2 digits intPart is "1" and fracPart "005", one digit more than asked for, to
    // round on. Below 1 intDigits can be negative: 0.00123 has -2, so intPart stays empty and the
    // negative positions supply the zeros after the decimal mark. Positions past the 15 digits are
    // zeros too.
    std::string intPart, fracPart;
    for (int i = 0; i < intDigits; ++i)
        intPart += i < int(mant.size()) ? mant[size_t(i)] : '0';
    for (int i = intDigits; i < intDigits + digits + 1; ++i)
        fracPart += (i >= 0 && i < int(mant.size())) ? mant[size_t(i)] : '0';
    // round on the extra digit
    bool up = fracPart.back() >= '5';
    fracPart.pop_back();
    std::string all = intPart + fracPart;
    if (all.empty()) all = "0";
    if (up) {
        int i = int(all.size()) - 1;
        // Carries the rounding through the nines: 9.99 with 1 digit has all = "99", which turns
        // into "00" with i at -1, and the '1' put in front gives "100", read as 10.0.
        for (; i >= 0; --i) {
            if (all[size_t(i)] == '9') {
                all[size_t(i)] = '0';
            } else {
                ++all[size_t(i)];
                break;
            }
        }
        if (i < 0) all.insert(all.begin(), '1');
    }
    // The last `digits` characters are the fraction. There are at least that many, because
    // fracPart keeps exactly `digits` after its extra one is removed.
    std::string ip = all.substr(0, all.size() - size_t(digits));
    std::string fp = all.substr(all.size() - size_t(digits));
    size_t nz = ip.find_first_not_of('0');
    // Leading zeros go, so a value below 1 has an empty integer part, as in ".50". FormatWith puts
    // the zero back if its option asks for it.
    ip = nz == std::string::npos ? "" : ip.substr(nz);
    // A value that rounds to zero loses its sign: -0.001 with 2 digits must not show as -0.00 or
    // (0.00).
    if (ip.empty() && fp.find_first_not_of('0') == std::string::npos) negative = false;
    return ip + (digits > 0 ? "." + fp : "");
}
QOR_NUMBER_PARSER_END

// FormatNumber's options: -2 (vbUseDefault), -1 (vbTrue) or 0 (vbFalse).
bool Option(const Args& a, size_t i, bool def) {
    if (!HasArg(a, i)) return def;
    int32_t v = ToLong(a[i]);
    // -2 asks for the default, the same as leaving the argument out. Other nonzero values count as
    // true, not only -1.
    if (v == -2) return def;
    return v != 0;
}

// Shared by FormatNumber, FormatPercent and FormatCurrency, whose options sit at the same indexes:
// 1 the digits, 2 the leading zero, 3 the parentheses, 4 the grouping. That is why they pass on
// their whole argument list.
std::string FormatWith(double v, const Args& a, const std::string& prefix, const std::string& suffix,
                       bool parensDefault) {
    int32_t digits = IntArg(a, 1, -1);
    // -1 means the default of two decimals. Other negative counts raise 5.
    if (digits == -1) digits = 2;
    if (digits < 0 || digits > 99) Fail(5);
    bool leading = Option(a, 2, true);
    bool parens = Option(a, 3, parensDefault);
    bool group = Option(a, 4, true);
    bool neg;
    std::string t = Fixed(v, digits, neg);
    size_t dot = t.find('.');
    std::string ip = dot == std::string::npos ? t : t.substr(0, dot);
    std::string fp = dot == std::string::npos ? "" : t.substr(dot);
    if (ip.empty() && leading) ip = "0";
    if (group && ip.size() > 3) {
        std::string g;
        for (size_t i = 0; i < ip.size(); ++i) {
            // A comma goes where the digits still to come are a multiple of three: "1234567" gets
            // one at i = 1 (6 left) and at i = 4 (3 left), giving 1,234,567. The test of i
            // prevents a leading comma in "123456".
            if (i && (ip.size() - i) % 3 == 0) g += ',';
            g += ip[i];
        }
        ip = g;
    }
    std::string body = prefix + ip + fp + suffix;
    if (!neg) return body;
    // The sign or the parentheses enclose prefix and suffix as well: ($5.00), -$5.00, -5.00%.
    return parens ? "(" + body + ")" : "-" + body;
}

// The number formats raise 13 for Null, where FormatDateTime returns Null.
double NumberArg(const Var& v) {
    if (IsNullVar(v)) Fail(13);
    return ToDouble(v);
}

Var FormatNumber(Interpreter&, Args& a) {
    return MakeStr(FormatWith(NumberArg(a[0]), a, "", "", false));
}
Var FormatPercent(Interpreter&, Args& a) {
    // The value is scaled before it is rounded, so the digits are decimals of the percentage: 0.5
    // gives 50.00%.
    return MakeStr(FormatWith(NumberArg(a[0]) * 100, a, "", "%", false));
}
Var FormatCurrency(Interpreter&, Args& a) {
    return MakeStr(FormatWith(NumberArg(a[0]), a, "$", "", true));
}

// ---------------------------------------------------------------------------------------------
// Texts and numbers

Var StrReverse(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) Fail(94);
    std::u16string s = ToStr(a[0]);
    return MakeStr(std::u16string(s.rbegin(), s.rend()));
}

Var Escape(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    std::u16string s = ToStr(a[0]);
    std::u16string out;
    static const char* hex = "0123456789ABCDEF";
    for (char16_t c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("@*_+-./", char(c)) != nullptr) {
            // strchr also finds the terminating zero of its list, so a zero unit gets this far. It
            // must not be copied and goes on to be written as %00.
            if (c != 0) {
                out += c;
                continue;
            }
        }
        // Units below 256 take two hex digits and the others four after %u: 0xE9 becomes %E9 and
        // 0x20AC becomes %u20AC. Unescape reads both forms.
        if (c < 0x100) {
            out += u'%';
            out += char16_t(hex[c >> 4]);
            out += char16_t(hex[c & 15]);
        } else {
            out += u"%u";
            for (int sh = 12; sh >= 0; sh -= 4)
                out += char16_t(hex[(c >> sh) & 15]);
        }
    }
    return MakeStr(out);
}

int HexDigit(char16_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Var Unescape(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    std::u16string s = ToStr(a[0]);
    std::u16string out;
    // The value of n hex digits at s[at]; -1 when they are not all there.
    auto hexAt = [&](size_t at, size_t n) {
        if (at + n > s.size()) return -1;
        int v = 0;
        for (size_t k = 0; k < n; ++k) {
            int h = HexDigit(s[at + k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == u'%') {
            // The %u form needs four hex digits. With fewer, v is -1 and the two-digit form is
            // tried at the 'u', which is no hex digit, so the '%' ends up copied as it stands.
            int v = i + 1 < s.size() && s[i + 1] == u'u' ? hexAt(i + 2, 4) : -1;
            if (v >= 0) {
                out += char16_t(v);
                // With the loop's own ++i this passes the six characters of %uXXXX; the two-digit
                // form passes three in the same way.
                i += 5;
                continue;
            }
            v = hexAt(i + 1, 2);
            if (v >= 0) {
                out += char16_t(v);
                i += 2;
                continue;
            }
        }
        // Ordinary characters arrive here, and so does a '%' without valid digits behind it:
        // malformed input is kept and raises no error.
        out += s[i];
    }
    return MakeStr(out);
}

Var Filter(Interpreter& in, Args& a) {
    // Raises 13 for a value that is not an array. It has to come first, as the array pointers are
    // read right after it.
    in.CheckArray(a[0]);
    const VARIANT& d = Deref(a[0]);
    // A by-reference array holds the address of the SAFEARRAY pointer, so it needs one more step
    // than an array held by value.
    SAFEARRAY* psa = (d.vt & VT_BYREF) ? *d.pparray : d.parray;
    if (psa->cDims != 1) Fail(5);
    if (IsNullVar(a[1])) Fail(94);
    std::u16string key = ToStr(a[1]);
    bool include = !HasArg(a, 2) || ToBool(a[2]);
    // Only 1 selects the comparison without case. The key is lowered once here, and each item
    // inside the loop.
    bool text = HasArg(a, 3) && ToLong(a[3]) == 1;
    if (text) key = LowerText(key);
    std::vector<Var> kept;
    size_t n = qor::com::ElementCount(psa);
    for (size_t i = 0; i < n; ++i) {
        void* p = static_cast<BYTE*>(psa->pvData) + i * psa->cbElements;
        Var item;
        // Elements are read straight from the array's storage, so its lower bound does not matter.
        // A VARIANT element can be copied; an element of another type is first wrapped as a
        // reference to its place, from which Plain takes the value.
        if (psa->vt == VT_VARIANT) {
            item = *static_cast<VARIANT*>(p);
        } else {
            VARIANT ref;
            VariantInit(&ref);
            ref.vt = VARTYPE(VT_BYREF | psa->vt);
            ref.byref = p;
            item = Plain(ref);
        }
        if (IsNullVar(item)) Fail(94);
        std::u16string s = ToStr(item);
        bool found = (text ? LowerText(s) : s).find(key) != std::u16string::npos;
        // With include false the items that do not contain the key are kept. An empty key is found
        // in every text. Matches are returned as texts, whatever type the elements had.
        if (found == include) kept.push_back(MakeStr(s));
    }
    return MakeArray(kept);
}

Var Rgb(Interpreter&, Args& a) {
    int32_t c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = ToLong(a[size_t(i)]);
        if (c[i] < 0) Fail(5);
        // Parts above 255 are cut to 255, while negative ones raise 5. The cut also keeps a part
        // from running into the next byte of the sum.
        if (c[i] > 255) c[i] = 255;
    }
    // Red is the low byte: Rgb(255, 128, 0) is 255 + 128 * 256 = 33023.
    return Var(int32_t(c[0] + c[1] * 256 + c[2] * 65536));
}

Var CCur(Interpreter&, Args& a) {
    double d = ToDouble(a[0]);
    // VT_CY holds an integer count of ten-thousandths: 1.5 is stored as 15000, and decimals past
    // the fourth are rounded.
    double scaled = std::nearbyint(d * 10000.0);
    // The bound is 2 to the 63rd, tested before the cast because converting a double outside
    // int64_t is undefined. The negated form catches NaN too, as a comparison with NaN is false.
    if (!(std::fabs(scaled) < 9.2233720368547758e18)) Fail(6);
    Var v;
    v.vt = VT_CY;
    v.cyVal.int64 = int64_t(scaled);
    return v;
}

Var ScriptEngine(Interpreter&, Args&) {
    return MakeStr(std::string("VBScript"));
}
Var ScriptEngineMajorVersion(Interpreter&, Args&) {
    return Var(int32_t(5));
}
Var ScriptEngineMinorVersion(Interpreter&, Args&) {
    return Var(int32_t(8));
}
Var ScriptEngineBuildVersion(Interpreter&, Args&) {
    return Var(int32_t(1));
}
Var GetLocale(Interpreter&, Args&) {
    return Var(int32_t(1033)); // en-US: how dates, numbers and currency are written
}
Var SetLocale(Interpreter&, Args&) {
    return Var(int32_t(1033)); // the locale stays en-US; the previous one is returned
}

// ---------------------------------------------------------------------------------------------
// Objects, code as text, dialogs

// ---------------------------------------------------------------------------------------------
// Byte functions: a text as the bytes of its UTF-16 units (low byte first); ChrB and the byte
// cuts may leave a text of an odd number of bytes.

std::string BytesOf(const Var& v) {
    const VARIANT& d = Deref(v);
    if (d.vt == VT_BSTR) {
        if (!d.bstrVal) return {};
        // The length is taken in bytes, since a text made by ChrB or a byte cut may end in half a
        // unit that a count of units would lose. Other types go through their text below.
        return std::string(reinterpret_cast<const char*>(d.bstrVal), SysStringByteLen(d.bstrVal));
    }
    const std::u16string s = ToStr(v);
    std::string out;
    out.reserve(s.size() * 2);
    for (char16_t c : s)
        out += char(c & 0xFF), out += char(c >> 8);
    return out;
}
// The counterpart of BytesOf: the allocation by byte length keeps an odd length. The Var holds the
// new string; a failed allocation raises 7.
Var FromBytes(std::string_view bytes) {
    Var v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringByteLen(bytes.data(), UINT(bytes.size()));
    if (!v.bstrVal) Fail(7);
    return v;
}
Var LenB(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    return Var(int32_t(BytesOf(a[0]).size()));
}
Var AscB(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) Fail(94);
    const std::string b = BytesOf(a[0]);
    if (b.empty()) Fail(5);
    // The byte is widened as unsigned, so 200 stays 200 and does not become -56.
    return Var(int16_t(static_cast<unsigned char>(b[0])));
}
Var ChrB(Interpreter&, Args& a) {
    const int32_t n = ToLong(a[0]);
    if (n < 0 || n > 255) Fail(5);
    const char c = char(n);
    return FromBytes(std::string_view(&c, 1));
}
Var LeftB(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    const int32_t n = ToLong(a[1]);
    if (n < 0) Fail(5);
    const std::string b = BytesOf(a[0]);
    // substr stops at the end of the text, so a count larger than the text returns all of it.
    return FromBytes(std::string_view(b).substr(0, size_t(n)));
}
Var RightB(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    const int32_t n = ToLong(a[1]);
    if (n < 0) Fail(5);
    const std::string b = BytesOf(a[0]);
    // The count is limited to the size first, because the unsigned subtraction would wrap: 4 bytes
    // with n = 10 starts at 0.
    return FromBytes(std::string_view(b).substr(b.size() - std::min(b.size(), size_t(n))));
}
Var MidB(Interpreter&, Args& a) {
    if (IsNullVar(a[0])) return MakeNull();
    const int32_t start = ToLong(a[1]);
    if (start < 1) Fail(5);
    // -1 marks a length that was left out and means up to the end. A script cannot pass it, as
    // negative lengths raise 5.
    int32_t n = -1;
    if (HasArg(a, 2)) {
        n = ToLong(a[2]);
        if (n < 0) Fail(5);
    }
    const std::string b = BytesOf(a[0]);
    // A start past the end gives an empty text. Without this test substr would throw
    // std::out_of_range for positions beyond the size.
    if (size_t(start) > b.size()) return FromBytes({});
    return FromBytes(std::string_view(b).substr(size_t(start) - 1, n < 0 ? std::string::npos : size_t(n)));
}
Var InStrB(Interpreter&, Args& a) {
    // InStrB([start,] text, bytes): the byte position, 1-based; 0 when absent.
    size_t start = 1, k = 0;
    // The optional start comes first, so the number of arguments decides what a[0] is: with three
    // or more it is the start, and k moves the two texts up by one.
    if (a.size() >= 3) {
        const int32_t s = ToLong(a[0]);
        if (s < 1) Fail(5);
        start = size_t(s);
        k = 1;
    }
    if (a.size() < k + 2) Fail(450);
    if (IsNullVar(a[k]) || IsNullVar(a[k + 1])) return MakeNull();
    const std::string hay = BytesOf(a[k]), needle = BytesOf(a[k + 1]);
    // A start just behind the last byte is still allowed: in a text of 6 bytes an empty needle is
    // found at 7, but a start of 8 gives 0.
    if (start > hay.size() + 1) return Var(int32_t(0));
    if (needle.empty()) return Var(int32_t(start));
    const size_t p = hay.find(needle, start - 1);
    return Var(int32_t(p == std::string::npos ? 0 : p + 1));
}

Var CreateObject(Interpreter& in, Args& a) {
    if (IsNullVar(a[0])) Fail(94);
    std::string progId = ToUtf8(a[0]);
    // A server name that is not empty raises 462: objects are made on this machine only.
    if (HasArg(a, 1) && !ToUtf8(a[1]).empty())
        Fail(462, "The remote server machine does not exist or is unavailable");
    // The runtime's own objects come first, so a registered class with the same ProgID is not
    // reached.
    if (IDispatch* own = CreateRuntimeObject(progId, in.limits())) {
        Var v;
        v.vt = VT_DISPATCH;
        v.pdispVal = own;
        return v;
    }
    IDispatch* obj = nullptr;
    HRESULT hr = E_FAIL;
    try {
        hr = qor::com::CreateInstanceByProgID(progId, nullptr, IID_IDispatch, reinterpret_cast<void**>(&obj));
    } catch (const std::bad_alloc&) {
        Fail(7);
    } catch (...) {
        hr = E_FAIL;
    }
    // A failed creation, a null object and a C++ exception other than bad_alloc all end as 429
    // with the ProgID, which a script can handle through Err. The new reference then passes to the
    // Var without another AddRef.
    if (FAILED(hr) || !obj) FailOn(429, progId);
    Var v;
    v.vt = VT_DISPATCH;
    v.pdispVal = obj;
    return v;
}
// GetObject("", "ProgID") makes a new object, as CreateObject; there is no table of running
// objects and no file monikers.
Var GetObject(Interpreter& in, Args& a) {
    std::string path = HasArg(a, 0) ? ToUtf8(a[0]) : std::string();
    // Only a path given as "" together with a class creates an object. A path that is not empty
    // raises 432, and the other forms raise 429.
    if (HasArg(a, 0) && path.empty() && HasArg(a, 1)) {
        Args rest{a[1]};
        return CreateObject(in, rest);
    }
    if (!path.empty()) Fail(432);
    Fail(429);
}
Var Execute(Interpreter& in, Args& a) {
    // The flag is the only difference between Execute and ExecuteGlobal: true makes the names of
    // the text live in the global frame.
    in.ExecuteText(ToUtf8(a[0]), false);
    return Var();
}
Var ExecuteGlobal(Interpreter& in, Args& a) {
    in.ExecuteText(ToUtf8(a[0]), true);
    return Var();
}
Var EvalFn(Interpreter& in, Args& a) {
    return in.EvalText(ToUtf8(a[0]));
}
Var GetRefFn(Interpreter& in, Args& a) {
    return in.GetRef(ToUtf8(a[0]));
}
Var MsgBox(Interpreter& in, Args& a) {
    // The prompter is a pointer the host may leave null; a script that asks for a dialog then gets
    // error 70.
    if (!in.prompter) Fail(70, "Permission denied: this host shows no dialogs");
    std::string text = IsNullVar(a[0]) ? std::string() : ToUtf8(a[0]);
    int32_t buttons = IntArg(a, 1, 0);
    std::string title = HasArg(a, 2) ? ToUtf8(a[2]) : std::string("VBScript");
    int r = in.prompter->MessageBox(text, buttons, title);
    // A stop may be requested while the dialog is open. The check throws StopSignal, so the script
    // does not go on with the answer.
    in.CheckStop();
    return Var(int32_t(r));
}
Var InputBox(Interpreter& in, Args& a) {
    if (!in.prompter) Fail(70, "Permission denied: this host shows no dialogs");
    std::string prompt = ToUtf8(a[0]);
    std::string title = HasArg(a, 1) ? ToUtf8(a[1]) : std::string("VBScript");
    std::string initial = HasArg(a, 2) ? ToUtf8(a[2]) : std::string();
    auto r = in.prompter->InputBox(prompt, title, initial);
    in.CheckStop();
    if (!r) return Var(); // cancelled: Empty, which reads as ""
    return MakeStr(*r);
}

struct MoreEntry {
    const char* name;
    BuiltinInfo info;
};
// Names must be in lower case, as FindMoreBuiltin compares them exactly. The numbers are the
// fewest and the most arguments. The functions read their required arguments without testing
// a.size(), as DateSerial does with a[2], so a minimum must not be set below what its function
// reads.
const MoreEntry kMore[] = {
    {"createobject", {CreateObject, 1, 2}},
    {"lenb", {LenB, 1, 1}},
    {"ascb", {AscB, 1, 1}},
    {"chrb", {ChrB, 1, 1}},
    {"leftb", {LeftB, 2, 2}},
    {"rightb", {RightB, 2, 2}},
    {"midb", {MidB, 2, 3}},
    {"instrb", {InStrB, 2, 4}},
    {"getobject", {GetObject, 0, 2}},
    {"execute", {Execute, 1, 1}},
    {"executeglobal", {ExecuteGlobal, 1, 1}},
    {"eval", {EvalFn, 1, 1}},
    {"getref", {GetRefFn, 1, 1}},
    {"msgbox", {MsgBox, 1, 5}},
    {"inputbox", {InputBox, 1, 7}},
    {"now", {Now, 0, 0}},
    {"date", {DateFn, 0, 0}},
    {"time", {TimeFn, 0, 0}},
    {"dateserial", {DateSerial, 3, 3}},
    {"timeserial", {TimeSerial, 3, 3}},
    {"cdate", {CDate, 1, 1}},
    {"datevalue", {DateValue, 1, 1}},
    {"timevalue", {TimeValue, 1, 1}},
    {"isdate", {IsDate, 1, 1}},
    {"year", {DatePartOf<0>, 1, 1}},
    {"month", {DatePartOf<1>, 1, 1}},
    {"day", {DatePartOf<2>, 1, 1}},
    {"hour", {DatePartOf<3>, 1, 1}},
    {"minute", {DatePartOf<4>, 1, 1}},
    {"second", {DatePartOf<5>, 1, 1}},
    {"weekday", {Weekday, 1, 2}},
    {"monthname", {MonthName, 1, 2}},
    {"weekdayname", {WeekdayName, 1, 3}},
    {"formatdatetime", {FormatDateTime, 1, 2}},
    {"dateadd", {DateAdd, 3, 3}},
    {"datediff", {DateDiff, 3, 5}},
    {"datepart", {DatePart, 2, 4}},
    {"formatnumber", {FormatNumber, 1, 5}},
    {"formatpercent", {FormatPercent, 1, 5}},
    {"formatcurrency", {FormatCurrency, 1, 5}},
    {"strreverse", {StrReverse, 1, 1}},
    {"escape", {Escape, 1, 1}},
    {"unescape", {Unescape, 1, 1}},
    {"filter", {Filter, 2, 4}},
    {"rgb", {Rgb, 3, 3}},
    {"ccur", {CCur, 1, 1}},
    {"scriptengine", {ScriptEngine, 0, 0}},
    {"scriptenginemajorversion", {ScriptEngineMajorVersion, 0, 0}},
    {"scriptengineminorversion", {ScriptEngineMinorVersion, 0, 0}},
    {"scriptenginebuildversion", {ScriptEngineBuildVersion, 0, 0}},
    {"getlocale", {GetLocale, 0, 0}},
    {"setlocale", {SetLocale, 0, 1}},
};

} // namespace

// Null raises 94 here, so functions that return Null for a Null date test for it before they call
// this.
double ToDate(const VARIANT& vin) {
    const VARIANT& v = Deref(vin);
    if (v.vt == VT_NULL) Fail(94);
    if (v.vt == VT_BSTR) {
        auto d = dates::Parse(qor::com::BstrToUtf8(v.bstrVal));
        if (d) return *d;
        double n;
        // A text that is no date may still be a serial written as a number. Out of range it raises
        // 13 like other unreadable texts, whereas a real number out of range raises 5.
        if (ParseNumber(qor::com::BstrView(v.bstrVal), n) && dates::InRange(n)) return n;
        Fail(13);
    }
    double d = ToDouble(v);
    if (!dates::InRange(d)) Fail(5);
    return d;
}

// Returns a pointer into the static table, which stays valid and must not be freed, or null when
// the name is not in it.
const BuiltinInfo* FindMoreBuiltin(const std::string& name) {
    for (const MoreEntry& e : kMore)
        if (name == e.name) return &e.info;
    return nullptr;
}

} // namespace qor::script::vb
