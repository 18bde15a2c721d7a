/*
 * Formats dates and numbers days with ICU. Formatters are cached for each thread and pattern, and
 * the zone is set anew on every use.
 */
#include "base/Date.h"

#include <unicode/calendar.h>
#include <unicode/smpdtfmt.h>

#include <chrono>
#include <map>
#include <memory>

namespace orvane {

namespace {

UDate toIcu(Date date) {
    // ICU counts milliseconds, Date seconds.
    return date.secondsSince1970 * 1000;
}

// Making a formatter is far dearer than using one, and lists format a date for each row.
icu::SimpleDateFormat& formatterFor(std::string_view pattern) {
    // One cache per thread, because each use changes the formatter's zone and two threads must not
    // share that.
    thread_local std::map<std::string, std::unique_ptr<icu::SimpleDateFormat>, std::less<>> formatters;
    auto found = formatters.find(pattern);
    if (found == formatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        auto made = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), icu::Locale("zh_CN"),
                                                            status);
        found = formatters.emplace(pattern, std::move(made)).first;
    }
    return *found->second;
}

std::string format(Date date, std::string_view pattern, const icu::TimeZone& zone) {
    auto& formatter = formatterFor(pattern);
    // A cached formatter still has the zone of its last use, which may be another one.
    formatter.setTimeZone(zone);
    icu::UnicodeString formatted;
    std::string text;
    return formatter.format(toIcu(date), formatted).toUTF8String(text);
}

std::unique_ptr<icu::TimeZone> localZone() {
    return std::unique_ptr<icu::TimeZone>(icu::TimeZone::createDefault());
}

} // namespace

Date Date::now() {
    return {std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
}

std::string formatDate(Date date, std::string_view pattern) {
    return format(date, pattern, *localZone());
}

std::string formatIso8601(Date date) {
    // The Z is literal text in the pattern, so it is true only because the zone is GMT.
    return format(date, "yyyy-MM-dd'T'HH:mm:ss'Z'", *icu::TimeZone::getGMT());
}

int localDayNumber(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    thread_local const std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(status));
    calendar->setTime(toIcu(date), status);
    // ICU changes this number at local midnight, so 23:59 and 00:01 two minutes later are one day
    // apart.
    return calendar->get(UCAL_JULIAN_DAY, status);
}

} // namespace orvane
