// The names of the recording tree, computed from ticks with integer arithmetic only, so that a
// row's START always gives back the same folder and file name.
#include "QNLib/Storage/RecordingTree.h"

#include "QNLib/Util/QNTime.h"

namespace QNLib::Storage {

namespace {

constexpr uint64_t kTicksPerDay = 86400 * kTicksPerSecond;

std::string withoutTrailingSlash(const std::string& folder) {
    std::string out = folder;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    if (out == "/") out.clear();  // joined with "/..." below
    return out;
}

}  // namespace

std::string videoFolder(const std::string& location) {
    return withoutTrailingSlash(location) + "/qn_storage/qnvideo";
}

std::string channelFolder(const std::string& location, int channel) {
    return videoFolder(location) + "/cam__" + std::to_string(channel);
}

std::string recordingFolder(const std::string& location, int channel, uint64_t startTicks) {
    // The day is the UTC day of START, not the local one: the day text is defined in UTC, and a
    // local day would move files between folders whenever the zone or its summer time changes.
    const std::string day = Util::Time(startTicks).toDayString();
    if (day.empty()) return std::string();
    return channelFolder(location, channel) + "/day__" + day;
}

std::string recordingFileName(uint64_t startTicks) {
    // The time of day is UTC for the same reason as the day folder (the FTP layout does the same).
    // The nine-digit field is the nanoseconds within the second of START: the whole name is then a
    // function of the start time that the database keeps, and no other file of the same camera
    // and day can share it, so the name of a row can always be rebuilt and checked.
    const uint64_t ofDay = startTicks % kTicksPerDay;
    const unsigned seconds = static_cast<unsigned>(ofDay / kTicksPerSecond);
    uint64_t nanoseconds = (ofDay % kTicksPerSecond) * 100;
    // "time__HH_MM_SS_NNNNNNNNN.mov" written digit by digit: every listing row builds one.
    std::string name = "time__00_00_00_000000000.mov";
    auto two = [&name](size_t at, unsigned value) {
        name[at] = static_cast<char>('0' + value / 10);
        name[at + 1] = static_cast<char>('0' + value % 10);
    };
    two(6, seconds / 3600);
    two(9, seconds / 60 % 60);
    two(12, seconds % 60);
    for (size_t at = 23; at >= 15; --at, nanoseconds /= 10)
        name[at] = static_cast<char>('0' + nanoseconds % 10);
    return name;
}

std::string recordingFilePath(const std::string& location, int channel, uint64_t startTicks) {
    const std::string folder = recordingFolder(location, channel, startTicks);
    if (folder.empty()) return folder;
    return folder + "/" + recordingFileName(startTicks);
}

std::string mp4CopyPath(const std::string& moviePath) {
    constexpr std::string_view kMov = ".mov";
    if (moviePath.size() >= kMov.size() &&
        moviePath.compare(moviePath.size() - kMov.size(), kMov.size(), kMov) == 0)
        return moviePath.substr(0, moviePath.size() - kMov.size()) + ".mp4";
    return moviePath + ".mp4";
}

std::string eventFolder(const std::string& dbFolder) {
    return withoutTrailingSlash(dbFolder) + "/Events";
}

std::string eventImagePath(const std::string& dbFolder, int eventId) {
    if (eventId <= 0) return std::string();
    return eventFolder(dbFolder) + "/" + std::to_string(eventId / 100000) + "/" + std::to_string(eventId) +
           ".jpg";
}

}  // namespace QNLib::Storage
