// Where recordings and event pictures lie: the folders and file names of the recording tree under
// a storage location, and the event pictures beside the database. Pure functions of their
// arguments; callable from any thread.
//
// For location folder L a recording starting at START lies at
//   L/qn_storage/qnvideo/cam__<channel>/day__<YYYYMMDD>/time__<HH>_<MM>_<SS>_<NNNNNNNNN>.mov
// where the day and time are those of START in UTC and NNNNNNNNN its nanoseconds within the
// second, so the whole path follows from the row's location, channel and START.
#pragma once

#include <cstdint>
#include <string>

namespace QNLib::Storage {

// "<location>/qn_storage/qnvideo", the root of a location's recordings. A trailing "/" of the
// location is dropped, so "/" gives "/qn_storage/qnvideo".
std::string videoFolder(const std::string& location);

// "<videoFolder>/cam__<channel>".
std::string channelFolder(const std::string& location, int channel);

// "<channelFolder>/day__<YYYYMMDD>" of the UTC day of startTicks (100-ns ticks since 1601); ""
// when the day has no four-digit year.
std::string recordingFolder(const std::string& location, int channel, uint64_t startTicks);

// "time__<HH>_<MM>_<SS>_<NNNNNNNNN>.mov": the UTC time of day of startTicks and its nanoseconds
// within the second (always a multiple of 100).
std::string recordingFileName(uint64_t startTicks);

// recordingFolder + "/" + recordingFileName; "" when recordingFolder is.
std::string recordingFilePath(const std::string& location, int channel, uint64_t startTicks);

// The transcoded copy: the same path with ".mp4" in place of ".mov" (appended when the path does
// not end in ".mov").
std::string mp4CopyPath(const std::string& moviePath);

// "<dbFolder>/Events", the folder of the event pictures beside the database.
std::string eventFolder(const std::string& dbFolder);

// "<dbFolder>/Events/<eventId / 100000>/<eventId>.jpg", made of the integer alone; "" for an id
// of 0 or less (ids come from clients, and no stored event has such an id).
std::string eventImagePath(const std::string& dbFolder, int eventId);

}  // namespace QNLib::Storage
