// Whole-installation operations besides the restore (restore.cpp): the backup
// zip written straight into a sink (a history of gigabytes never sits in
// memory), and erasing the recorded history while keeping the configuration.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <mutex>

#include "base/files.h"
#include "platform/regular_file.h"
#include "store/history_files.h"
#include "store/store.h"

namespace sonarik {

namespace {

// The write callback that libarchive calls with each finished block; client is the pointer given
// to archive_write_open2. A sink that returns false becomes -1, which libarchive takes as a failed
// write.
la_ssize_t writeToSink(struct archive*, void* client, const void* buf, size_t n) {
    auto* sink = static_cast<const ByteSink*>(client);
    return (*sink)(std::string_view(static_cast<const char*>(buf), n)) ? static_cast<la_ssize_t>(n) : -1;
}

// Owns one libarchive handle for its lifetime and keeps only the address of the sink, so the sink
// must outlive it. The order is construction, one Add per entry, then Finish.
class ZipWriter {
public:
    explicit ZipWriter(const ByteSink& out) : a_(archive_write_new()) {
        archive_write_set_format_zip(a_);
        archive_write_set_options(a_, "zip:compression=deflate");
        archive_write_set_bytes_in_last_block(a_, 1);  // no zero padding after the zip
        // A constructor has no status to return, so a failed open is remembered: Add then does
        // nothing and Finish reports it.
        opened_ = archive_write_open2(a_, const_cast<ByteSink*>(&out), nullptr, writeToSink, nullptr, nullptr) ==
                  ARCHIVE_OK;
    }
    ~ZipWriter() { archive_write_free(a_); }

    // Adds one entry; the reader is called until it returns 0 bytes.
    void Add(const std::string& name, int64_t size, const std::function<ssize_t(char*, size_t)>& read) {
        if (!opened_) return;
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size goes into the entry's header, ahead of the data, so it must be known before the
        // first read.
        archive_entry_set_size(e, size);
        if (archive_write_header(a_, e) == ARCHIVE_OK) {
            char buf[1 << 16];
            ssize_t n;
            // An entry of 150000 bytes arrives as 65536, 65536 and 18928 bytes, and the next read
            // gives 0.
            while ((n = read(buf, sizeof buf)) > 0)
                if (archive_write_data(a_, buf, static_cast<size_t>(n)) < 0) break;
        }
        archive_entry_free(e);
    }

    Status Finish() {
        // Closing writes the zip's central directory, without which the entries cannot be listed,
        // so this comes after the last Add.
        if (!opened_ || archive_write_close(a_) != ARCHIVE_OK) {
            const char* msg = archive_error_string(a_);
            return Fail("write backup: {}", msg ? msg : "output closed");
        }
        return Ok();
    }

private:
    struct archive* a_;
    bool opened_ = false;
};

void addText(ZipWriter& zip, const std::string& name, std::string_view text) {
    size_t pos = 0;
    zip.Add(name, static_cast<int64_t>(text.size()), [&](char* buf, size_t cap) {
        size_t n = std::min(cap, text.size() - pos);
        std::copy_n(text.data() + pos, n, buf);
        pos += n;
        return static_cast<ssize_t>(n);
    });
}

void addFile(ZipWriter& zip, const std::string& name, const std::string& file) {
    auto in = InputFile::Open(file);
    if (!in) return;
    // The size is taken once: lines that the ingest appends meanwhile stay out.
    int64_t pos = 0;
    zip.Add(name, in->Size(), [&](char* buf, size_t cap) -> ssize_t {
        // Clamped at 0 because a negative difference would turn into a huge size_t; at the end the
        // read asks for 0 bytes, which ends the entry.
        const auto left = static_cast<size_t>(std::max<int64_t>(in->Size() - pos, 0));
        auto n = in->ReadAt(pos, {buf, std::min(cap, left)});
        if (!n) return -1;
        pos += static_cast<int64_t>(*n);
        return static_cast<ssize_t>(*n);
    });
}

}  // namespace

Status Store::ExportBackup(const ByteSink& out, bool withConfig, bool withData) const {
    std::string config;
    {
        // The lock covers only the encoding of the configuration, so a slow sink does not hold up
        // the store's writers while the zip is produced.
        std::shared_lock lock(mu_);
        config = ConfigFile::Encode(cfg_);
    }
    ZipWriter zip(out);
    if (withConfig) addText(zip, "config.json", config);
    if (withData)
        for (const std::string& rel : HistoryFiles(dir_)) addFile(zip, rel, path(rel));
    return zip.Finish();
}

Status Store::CleanData() {
    std::unique_lock lock(mu_);
    removeHistoryLocked(HistoryFiles(dir_), "clean");
    // The file under the journal is gone: the next ingest writes both anew.
    journalFollows_ = false;
    const Instant now = clock_();
    for (auto& [id, state] : live_) {
        state.active.clear();
        state.listeners.clear();
        state.last = Sample{id, now};
    }
    changedLocked();
    return Ok();
}

}  // namespace sonarik
