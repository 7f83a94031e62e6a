// Recording segments streamed to disk: "<name>.part" ('ftyp', then an 'mdat' whose 64-bit size is
// patched at close, the samples appended as they come, 'moov' appended at close) beside
// "<name>.part.idx" (a header and one fixed-size record per sample), so that a segment cut by a
// crash or power loss can be finished later from what reached the disk. Only the sample table
// stays in memory, with the sound of the last second or so: each track's samples are grouped
// into chunks of about a second, so sound waits for the end of the pictures' chunk. The writer thread (SegmentWriterThread) runs these calls for a storage location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/QuickTime/ISubtitleWriter.h"

namespace QNLib::QuickTime {

// Results of the segment operations (0 is success).
inline constexpr int kSegmentNameTaken = -20;      // the final name exists: the ".part" is complete and
                                                   // kept; move START on by a tick and rename again
inline constexpr int kSegmentIoError = -21;        // a file could not be made, written, synced or renamed
inline constexpr int kSegmentNothingToKeep = -22;  // no complete video sample: the files are gone
inline constexpr int kSegmentNoFiles = -23;        // finishing: the ".part" or the ".idx" is missing
inline constexpr int kSegmentBadIndex = -24;       // finishing: the ".idx" header is unreadable
inline constexpr int kSegmentTooLarge = -25;       // the sample would take the file to 4 GiB
inline constexpr int kSegmentQueueFull = -26;      // writer thread: sample refused, close the segment
inline constexpr int kSegmentNotOpen = -27;        // no open segment of that id (closed or failed)
inline constexpr int kSegmentNotDurable = -28;     // finished and renamed (summary filled), but its
                                                   // folder could not be flushed: the rename may not
                                                   // survive a power loss, so the ".idx" stays and
                                                   // the row stays marked for the start-up recovery

// "<final>.part" and "<final>.part.idx".
std::string segmentPartPath(const std::string& finalPath);
std::string segmentIndexPath(const std::string& finalPath);

// FILES.START of a segment whose first access unit has this time (seconds since 2001): the time
// rounded to the nearest tick; 0 for an unset (negative) or non-finite time. Every table time of
// the file counts from this value, so the first sample read back lands exactly on START.
uint64_t segmentStartTicks(double reftime);

// A finished segment file.
struct SegmentSummary {
    std::string path;         // the final file
    uint64_t startTicks = 0;  // START
    uint64_t endTicks = 0;    // the last video sample's time plus its duration
    uint64_t fileSize = 0;    // bytes, for FILES.SIZE
    uint32_t videoSamples = 0;
    uint32_t audioSamples = 0;
    uint64_t bytesCut = 0;  // finishing a cut segment: bytes of the ".part" left out
};

struct SegmentWriterSettings {
    // Both files are flushed to the disk (fdatasync) at a key frame when this long has passed
    // since the last flush, and at close: a crash loses at most about this much of the segment.
    double syncIntervalSeconds = 2.0;
};

// Writes one segment at a time; not thread-safe (one owner thread). Rules of the layout are
// QtFileFormat's (access units, times, tracks, the text of each picture); the file starts at the
// first video sample, so audio before it is left out, as is video of another kind than the first.
// The texts of the pictures are kept in memory (a few bytes each) and written at close, after the
// last sample, so that the ".idx" records stay one run of pictures and audio.
class SegmentFileWriter {
public:
    explicit SegmentFileWriter(const SegmentWriterSettings& settings = SegmentWriterSettings());
    // An open segment is closed as by close() (best effort, logged); one whose name was taken
    // keeps its finished ".part" and ".idx" for the start-up recovery.
    ~SegmentFileWriter();
    SegmentFileWriter(const SegmentFileWriter&) = delete;
    SegmentFileWriter& operator=(const SegmentFileWriter&) = delete;

    // Creates "<finalPath>.part" and "<finalPath>.part.idx" (neither may exist; the folder must).
    // startTicks is START (segmentStartTicks of the first sample's time). With subtitles, the
    // file gets a text track (one text per picture, asked for when the picture starts, on the
    // calling thread). 0 or kSegmentIoError.
    int open(const std::string& finalPath, uint64_t startTicks,
             std::shared_ptr<ISubtitleWriter> subtitles = nullptr);
    bool isOpen() const;

    // Appends a sample. A whole access unit is written once its last NAL unit is known (when the
    // next one starts, or at close). 0 (also for samples left out), kSegmentTooLarge (refused;
    // close the segment), kSegmentIoError (the segment is cut back to its last complete sample;
    // close it), kSegmentNotOpen.
    int addSample(const AutoVideoSample& sample);

    // Leaves out the access unit being collected: its remaining NAL units will not come (the
    // owner could not queue them), so the segment ends at the last complete picture.
    void dropPendingAccessUnit();

    // Writes the pending access unit, appends the texts and 'moov', patches the 'mdat' size, flushes, renames
    // the ".part" to the final name without replacing anything (RENAME_NOREPLACE; where the file
    // system refuses that flag, after checking that the name is free) and flushes the folder.
    // The ".idx" stays until removeSegmentIndex: remove it once the database row is committed.
    // Returns 0 with the summary; kSegmentNameTaken (summary filled, the writer keeps the
    // finished ".part": call renameTo); kSegmentNotDurable (summary filled; neither commit nor
    // remove the row, nor remove the ".idx"); kSegmentNothingToKeep or kSegmentIoError (both
    // files are removed: remove the row too).
    int close(SegmentSummary& summary);
    // After kSegmentNameTaken: the same rename to another name. Same results as close.
    int renameTo(const std::string& finalPath, SegmentSummary& summary);

    // Removes both files of the open segment, whatever state it is in.
    void abandon();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Finishes a cut segment from "<partBase>.part" and "<partBase>.part.idx": keeps the samples of
// the index records whose bytes lie wholly in the ".part" (and look sound), cuts off the rest,
// appends 'moov', patches 'mdat', flushes, renames to finalPath without replacing anything and
// flushes the folder. finalPath is partBase itself unless START had to move on because that name
// was taken. Returns 0 with the summary (recovery logs the seconds kept); kSegmentNameTaken (the
// ".part" is left finished: call again with another finalPath); kSegmentNotDurable (renamed, the
// folder not flushed: leave the row marked and the ".idx" for a later start); kSegmentNoFiles,
// kSegmentBadIndex, kSegmentNothingToKeep, kSegmentIoError (nothing renamed: remove the files and
// the row). The ".idx" stays until removeSegmentIndex. Calling it again on the same files gives
// the same file. The texts are not in the index, so a finished cut segment has no text track:
// its pictures and sound are what recovery is for.
int finishCutSegment(const std::string& partBase, const std::string& finalPath, SegmentSummary& summary);

// A finished segment file's summary (its START is read from the file's creation time only to the
// second, so it is taken from the caller): for recovery of a segment renamed before its row was
// committed. 0, or negative when the file cannot be read as a movie (logged).
int describeSegmentFile(const std::string& path, uint64_t startTicks, SegmentSummary& summary);

// Flushes the folder of a finished segment file, so that its name survives a power loss: 0 or
// kSegmentNotDurable (logged). For recovery, before it commits a file renamed by an earlier run.
int syncSegmentFolder(const std::string& path);

// Removes "<finalPath>.part.idx"; a missing file is not an error. 0 or kSegmentIoError.
int removeSegmentIndex(const std::string& finalPath);

// Tests only: disk faults and moments that a real disk gives no hold on. folderSync stands in for
// the fsync of a segment folder (0, or the errno value it fails with); removingIndex is called
// just before an index file is removed. Empty functions restore the plain behaviour.
struct SegmentFileTestHooks {
    std::function<int(const std::string& folder)> folderSync;
    std::function<void(const std::string& indexPath)> removingIndex;
};
void setSegmentFileTestHooks(SegmentFileTestHooks hooks);

}  // namespace QNLib::QuickTime
