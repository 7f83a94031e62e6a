// The writer thread: one queue, one connection, each batch of what has arrived in one transaction
// with a savepoint per write; the results posted to their callers' loops.
#include "QNLib/DB/Sqlite/DatabaseWriter.h"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"

namespace QNLib::DB {

namespace detail {

namespace {

// A batch is cut here so that one transaction never holds the database for long.
constexpr size_t kMaxBatch = 512;

// Jobs enter through push on any thread; run, on the one writer thread, takes them out in batches,
// has write put each batch through connection_ and then calls their after callbacks. mutex_ guards
// queue_, busy_, stop_ and counts_ and is released while a batch is written, so push does not wait
// for the disk.
class WriteQueue {
public:
    static WriteQueue& instance() {
        static WriteQueue queue;
        return queue;
    }

    // Jobs still queued are written before the join returns, as run ends only when stop_ is set
    // and queue_ is empty. If nothing was ever pushed, there is no thread to join.
    ~WriteQueue() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable()) thread_.join();
    }

    void push(WriteJob job) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(job));
        // Started by the first job, under mutex_, so that two first callers cannot both start a
        // thread.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        wake_.notify_one();
    }

    void flush() {
        std::unique_lock lock(mutex_);
        // An empty queue is not enough: run moves a batch out before writing it, and busy_ covers
        // that span up to the last callback. It must not be called from a callback on the writer
        // thread, where busy_ stays true until the callback returns.
        idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
    }

    Connection& connection() { return connection_; }

    DatabaseWriter::Counts counts() {
        std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    // The writer's connection is made first, so that it outlives the thread.
    WriteQueue() : connection_(Connection::writer()) {}

    void run() {
        pthread_setname_np(pthread_self(), "qn-db-writer");
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing is left to write
            std::vector<WriteJob> batch;
            // With 1300 jobs waiting, the batches are 512, 512 and 276.
            while (!queue_.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            busy_ = true;
            lock.unlock();
            const std::vector<int> results = write(batch);
            // The transaction is over by now and mutex_ is free, so a callback may push further
            // jobs; flush then waits for those too.
            for (size_t i = 0; i < batch.size(); ++i)
                if (batch[i].after) batch[i].after(results[i]);
            lock.lock();
            busy_ = false;
            ++counts_.transactions;
            counts_.writes += batch.size();
            if (queue_.empty()) idle_.notify_all();
        }
    }

    // The batch in one transaction: each write's result.
    std::vector<int> write(const std::vector<WriteJob>& batch) {
        std::vector<int> results(batch.size(), 0);
        auto lock = connection_.lock();
        auto failAll = [&](int rc) {
            // A write that failed by itself keeps its own error, and the rest, even those that had
            // succeeded, take rc: {0, -5, 0} with rc -7 becomes {-7, -5, -7}.
            for (int& r : results) r = r != 0 ? r : rc;
            return results;
        };
        int rc = 0;
        sqlite3* db = connection_.handle(rc);
        if (!db) return failAll(rc);
        // IMMEDIATE takes SQLite's write lock now, so that a lock held by another connection shows
        // before any job has run, not halfway through the batch.
        if ((rc = connection_.exec("BEGIN IMMEDIATE", "begin writing"))) return failAll(rc);
        for (size_t i = 0; i < batch.size(); ++i) {
            if ((rc = connection_.exec("SAVEPOINT one_write", "begin one write"))) {
                results[i] = rc;
                continue;
            }
            results[i] = batch[i].write(connection_);
            if (sqlite3_get_autocommit(db)) {
                // SQLite ended the transaction itself (a full disk, an I/O error): nothing of it
                // stands, and what follows would not be in one.
                return failAll(results[i] != 0 ? results[i] : kErrSqliteBase - SQLITE_ABORT);
            }
            // ROLLBACK TO undoes the write but leaves the savepoint open; the RELEASE below ends
            // it in both cases, or the next savepoint would nest inside it.
            if (results[i] != 0) connection_.exec("ROLLBACK TO one_write", "roll back one write");
            connection_.exec("RELEASE one_write", "end one write");
        }
        if ((rc = connection_.exec("COMMIT", "commit writing"))) {
            // A failed COMMIT can leave the transaction open, and the next batch's BEGIN would
            // then fail.
            connection_.exec("ROLLBACK", "roll back writing");
            return failAll(rc);
        }
        return results;
    }

    Connection& connection_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<WriteJob> queue_;
    std::thread thread_;
    bool busy_ = false;
    bool stop_ = false;
    DatabaseWriter::Counts counts_;
};

}  // namespace

void queueWrite(WriteJob job) {
    WriteQueue::instance().push(std::move(job));
}

void flushWrites() {
    WriteQueue::instance().flush();
}

std::function<void(int rc)> replyOn(const std::shared_ptr<boost::asio::io_context>& loop,
                                    std::function<void(int rc)> done) {
    if (!done) return {};
    if (!loop) return done;
    using Work = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    // The guard keeps the loop's run() from returning for lack of work while the write is pending.
    // It is reset only after the post, when the posted handler itself counts as work. The returned
    // function is for one call, since that call moves done out.
    auto work = std::make_shared<std::optional<Work>>(loop->get_executor());
    // done moves on to the loop, so that what it holds is released there, not on the writer thread.
    return [loop, work, done = std::move(done)](int rc) mutable {
        boost::asio::post(*loop, [done = std::move(done), rc] { done(rc); });
        work->reset();
    };
}

// Sets a new path, or closes the connection when path is null. The flush lets jobs already queued
// reach the old database first; as it waits for the writer thread, this must not run on that
// thread.
void resetWriter(const std::string* path) {
    WriteQueue& queue = WriteQueue::instance();
    queue.flush();
    auto lock = queue.connection().lock();
    if (path)
        queue.connection().setPath(*path);
    else
        queue.connection().close();
}

}  // namespace detail

std::shared_ptr<DatabaseWriter::SegmentRow> DatabaseWriter::insertMarkedFile(const FileRecord& file,
                                                                             const BoostIoServicePtr& loop,
                                                                             Done done) {
    // The row is shared by the caller and both callbacks. The write fills pending_ inside the
    // transaction, where a later job of the same batch can already use it; id_ is published only
    // after the commit, and before reply, so that done finds it set.
    auto row = std::make_shared<SegmentRow>();
    detail::queueWrite({[file, row](detail::Connection& connection) {
                            return detail::insertMarkedFileLocked(connection, file, row->pending_);
                        },
                        [row, reply = detail::replyOn(loop, std::move(done))](int rc) {
                            if (rc != 0) {
                                // A failed COMMIT leaves an id here whose row was rolled back;
                                // zero makes a later removeFile skip it.
                                row->pending_ = 0;
                                row->error_.store(rc, std::memory_order_release);
                            } else {
                                row->id_.store(row->pending_, std::memory_order_release);
                            }
                            if (reply) reply(rc);
                        }});
    return row;
}

void DatabaseWriter::removeFile(std::shared_ptr<SegmentRow> row, const BoostIoServicePtr& loop, Done done) {
    detail::queueWrite({[row](detail::Connection& connection) {
                            // Read when the job runs, not when it is queued: the insert may still
                            // have been waiting then, but it comes earlier in the queue.
                            const int64_t id = row->pending_;
                            return id == 0 ? 0 : detail::removeFileLocked(connection, id);
                        },
                        detail::replyOn(loop, std::move(done))});
}

int DatabaseWriter::insertEvent(int cameraId, uint64_t time, int type,
                                const std::optional<std::string>& overlay, int& id,
                                const BoostIoServicePtr& loop, Done done) {
    int newId = 0;
    {
        detail::Connection& connection = detail::Connection::instance();
        auto lock = connection.lock();
        if (int rc = connection.reserveEventId(newId)) return rc;
    }
    // A copy, because overlay belongs to the caller and the job outlives this call.
    EventRecord event{newId, cameraId, time, type, overlay};
    detail::queueWrite({[event](detail::Connection& connection) {
                            return detail::insertEventLocked(connection, event.id, event.channel, event.time,
                                                             event.type, event.overlay);
                        },
                        [event, reply = detail::replyOn(loop, std::move(done))](int rc) {
                            // Only after the commit, so that the cache does not show an event
                            // whose row was rolled back.
                            if (rc == 0) detail::Connection::rememberEvent(event);
                            if (reply) reply(rc);
                        }});
    id = newId;
    return 0;
}

void DatabaseWriter::removeFiles(std::vector<int64_t> ids, const BoostIoServicePtr& loop, Done done) {
    // The whole list is one job under one savepoint: if it fails, none of its removals stay.
    detail::queueWrite({[ids = std::move(ids)](detail::Connection& connection) {
                            return detail::removeFilesLocked(connection, ids);
                        },
                        detail::replyOn(loop, std::move(done))});
}

void DatabaseWriter::removeEvents(std::vector<int> ids, const BoostIoServicePtr& loop, Done done) {
    detail::queueWrite({[ids = std::move(ids)](detail::Connection& connection) {
                            return detail::deleteEventsLocked(connection, ids);
                        },
                        [reply = detail::replyOn(loop, std::move(done))](int rc) {
                            detail::Connection::forgetEvents();
                            if (reply) reply(rc);
                        }});
}

void DatabaseWriter::flush() {
    detail::flushWrites();
}

DatabaseWriter::Counts DatabaseWriter::counts() {
    return detail::WriteQueue::instance().counts();
}

}  // namespace QNLib::DB
