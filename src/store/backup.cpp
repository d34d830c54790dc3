// Whole-installation operations: the backup zip written straight into a sink
// (a history of gigabytes never sits in memory), its restore, and erasing the
// recorded history while keeping the configuration.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/files.h"
#include "store/store.h"

namespace sonarik {

namespace {

// Names of the plain files directly in dir, ascending; empty when it cannot be listed.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::stat(JoinPath(dir, name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

void removeHistoryFiles(const Store& s) {
    for (const char* kind : {kSamplesDir, kSessionsDir}) {
        const std::string dir = s.path(kind);
        for (const auto& name : filesIn(dir)) ::unlink(JoinPath(dir, name).c_str());
    }
    ::unlink(s.path("active-sessions.json").c_str());
}

la_ssize_t writeToSink(struct archive*, void* client, const void* buf, size_t n) {
    auto* sink = static_cast<const ByteSink*>(client);
    return (*sink)(std::string_view(static_cast<const char*>(buf), n)) ? static_cast<la_ssize_t>(n) : -1;
}

class ZipWriter {
public:
    explicit ZipWriter(const ByteSink& out) : a_(archive_write_new()) {
        archive_write_set_format_zip(a_);
        archive_write_set_options(a_, "zip:compression=deflate");
        archive_write_set_bytes_in_last_block(a_, 1);  // no zero padding after the zip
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
        archive_entry_set_size(e, size);
        if (archive_write_header(a_, e) == ARCHIVE_OK) {
            char buf[1 << 16];
            ssize_t n;
            while ((n = read(buf, sizeof buf)) > 0)
                if (archive_write_data(a_, buf, static_cast<size_t>(n)) < 0) break;
        }
        archive_entry_free(e);
    }

    Status Finish() {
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
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    ::fstat(fd, &st);
    // The size is taken once: lines that the ingest appends meanwhile stay out.
    int64_t left = st.st_size;
    zip.Add(name, left, [&](char* buf, size_t cap) -> ssize_t {
        if (left <= 0) return 0;
        ssize_t n = ::read(fd, buf, std::min(cap, static_cast<size_t>(left)));
        if (n > 0) left -= n;
        return n;
    });
    ::close(fd);
}

// A name that could point outside the data directory.
bool unsafeName(std::string_view name) {
    return name.find("..") != std::string_view::npos || name.find('\\') != std::string_view::npos ||
           name.starts_with('/') || (name.size() > 1 && name[1] == ':');
}

class ZipReader {
public:
    ZipReader() : a_(archive_read_new()) { archive_read_support_format_zip(a_); }
    ~ZipReader() { archive_read_free(a_); }
    Status Open(const std::string& path) {
        if (archive_read_open_filename(a_, path.c_str(), 1 << 16) != ARCHIVE_OK)
            return Wrapped("open backup", Error(errorText()));
        return Ok();
    }
    // The next entry's name, or nullopt at the end or on a damaged archive.
    std::optional<std::string> Next() {
        struct archive_entry* e;
        int r = archive_read_next_header(a_, &e);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            damaged_ = r != ARCHIVE_EOF;
            return std::nullopt;
        }
        const char* name = archive_entry_pathname(e);
        return std::string(name ? name : "");
    }
    // Copies the current entry's data into fd; errors end the copy quietly.
    void CopyTo(int fd) {
        char buf[1 << 16];
        la_ssize_t n;
        while ((n = archive_read_data(a_, buf, sizeof buf)) > 0)
            if (::write(fd, buf, static_cast<size_t>(n)) != n) break;
    }
    bool Damaged() const { return damaged_; }
    std::string errorText() const {
        const char* msg = archive_error_string(a_);
        return msg ? msg : "not a zip file";
    }

private:
    struct archive* a_;
    bool damaged_ = false;
};

bool isBackupMarker(const std::string& name) {
    return name == "config.json" || name.starts_with("samples/") || name.starts_with("sessions/");
}

}  // namespace

Status Store::ExportBackup(const ByteSink& out, bool withConfig, bool withData) const {
    std::string config;
    {
        std::shared_lock lock(mu_);
        config = encodeConfigLocked();
    }
    ZipWriter zip(out);
    if (withConfig) addText(zip, "config.json", config);
    if (withData) {
        for (const char* kind : {kSamplesDir, kSessionsDir}) {
            const std::string dir = path(kind);
            for (const auto& name : filesIn(dir)) addFile(zip, std::string(kind) + "/" + name, JoinPath(dir, name));
        }
        if (auto active = ReadFile(path("active-sessions.json"))) addText(zip, "active-sessions.json", *active);
    }
    return zip.Finish();
}

Result<RestoreResult> Store::RestoreBackup(const std::string& archivePath, bool withConfig, bool withData,
                                           bool replace) {
    {
        ZipReader probe;
        TRY(probe.Open(archivePath));
        bool marked = false;
        while (auto name = probe.Next()) marked = marked || isBackupMarker(*name);
        if (probe.Damaged()) return Wrapped("open backup", Error(probe.errorText()));
        if (!marked) return Fail("this does not look like a Sonarik backup");
    }
    ZipReader zip;
    TRY(zip.Open(archivePath));

    std::unique_lock lock(mu_);
    if (withData && replace) removeHistoryFiles(*this);
    RestoreResult result;
    while (auto name = zip.Next()) {
        if (unsafeName(*name)) continue;
        std::string target;
        if (*name == "config.json") {
            if (!withConfig) continue;
            result.Config = true;
            target = path("config.json");
        } else if (*name == "active-sessions.json") {
            if (!withData) continue;
            target = path("active-sessions.json");
        } else if (name->starts_with("samples/") || name->starts_with("sessions/")) {
            if (!withData || !name->ends_with(".ndjson")) continue;
            ++result.DataFiles;
            target = path(*name);
        } else {
            continue;
        }
        (void)MakeDirs(target.substr(0, target.rfind('/')));
        int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        zip.CopyTo(fd);
        ::close(fd);
    }
    if (withConfig && result.Config && loadConfigLocked()) applySingleStationRuleLocked();
    if (withData) {
        live_.clear();
        loadActiveSessionsLocked();
    }
    return result;
}

Status Store::CleanData() {
    std::unique_lock lock(mu_);
    removeHistoryFiles(*this);
    const Instant now = clock_();
    for (auto& [id, state] : live_) {
        state.active.clear();
        state.listeners.clear();
        state.last = Sample{id, now};
    }
    return Ok();
}

}  // namespace sonarik
