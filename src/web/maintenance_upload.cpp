// Restore from an uploaded archive, for an operator whose browser runs on
// another machine: the multipart body is streamed into a temporary file in
// the data directory (never held in memory, never beyond the free space of
// that file system) and then restored exactly as a path on this machine is.
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include <fmt/format.h>

#include "web/forms.h"
#include "web/server.h"

namespace sonarik::web {

namespace {

// Room left on the file system below the data directory for other writers
// (day files, config.json) while an upload fills it.
constexpr uintmax_t kSpareBytes = 16 << 20;
// The check boxes of the form are a few bytes; anything longer is not one of them.
constexpr size_t kMaxFieldBytes = 64;

std::string temporaryName(const std::string& dir) {
    std::random_device rd;
    return fmt::format("{}/.restore-upload-{:08x}{:08x}.zip", dir, rd(), rd());
}

// Removes the temporary file however the restore ends.
struct RemoveOnExit {
    std::string path;
    ~RemoveOnExit() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// What the form sent: the check boxes, and whether the archive was stored whole.
struct Upload {
    std::map<std::string, std::string> fields;
    bool gotFile = false;
    uintmax_t size = 0;
    std::string failure;  // why the archive could not be stored
};

Upload receive(Request& r, const std::string& tempPath, uintmax_t room) {
    Upload up;
    std::ofstream out;
    std::string part;
    bool inFile = false;
    const bool read = r.readMultipart(
        [&](const FormPart& p) {
            if (out.is_open()) out.close();
            part = p.name;
            inFile = part == "backup" && !p.filename.empty() && !up.gotFile && up.failure.empty();
            if (inFile) {
                out.open(tempPath, std::ios::binary | std::ios::trunc);
                if (!out) up.failure = "cannot write a temporary file in the data directory";
                up.gotFile = static_cast<bool>(out);
                inFile = up.gotFile;
            } else if (part != "backup") {
                up.fields[part];
            }
            return true;
        },
        [&](std::string_view data) {
            if (!inFile) {
                std::string& v = up.fields[part];
                if (part != "backup" && v.size() + data.size() <= kMaxFieldBytes) v.append(data);
                return true;  // the rest of a part that is not kept is read and dropped
            }
            if (up.size + data.size() > room) {
                up.failure = fmt::format("the file is larger than the free space in the data directory ({} MB)",
                                         room >> 20);
                inFile = false;
                out.close();
                return true;
            }
            up.size += data.size();
            if (!out.write(data.data(), static_cast<std::streamsize>(data.size()))) {
                up.failure = "writing the temporary file failed";
                inFile = false;
            }
            return true;
        });
    if (out.is_open()) {
        out.close();
        if (!out && up.failure.empty()) up.failure = "writing the temporary file failed";
    }
    if (!read && up.failure.empty()) up.failure = "the upload was cut off";
    return up;
}

}  // namespace

void Server::postRestoreUpload(Response& w, Request& r) {
    const auto back = [&](std::string_view msg) { w.Redirect(303, "/config/backup?msg=" + urlMsg(msg)); };
    if (!r.readMultipart) {
        back("Choose the backup file to upload and what to restore.");
        return;
    }
    std::error_code ec;
    const auto space = std::filesystem::space(st_.Dir(), ec);
    const uintmax_t room = ec || space.available < kSpareBytes ? 0 : space.available - kSpareBytes;
    RemoveOnExit temp{temporaryName(st_.Dir())};
    const Upload up = receive(r, temp.path, room);
    if (!up.failure.empty()) {
        back("Restore failed: " + up.failure + ".");
        return;
    }
    auto checked = [&](const char* name) {
        auto it = up.fields.find(name);
        return it != up.fields.end() && it->second == "on";
    };
    if (!up.gotFile || up.size == 0 || (!checked("config") && !checked("data"))) {
        back("Choose the backup file to upload and what to restore.");
        return;
    }
    // The same restore as from a path on this machine, with the same choices.
    Request local;
    local.method = "POST";
    local.query = {{"path", temp.path}};
    for (const char* box : {"config", "data", "replace"})
        if (checked(box)) local.query.emplace_back(box, "on");
    postRestore(w, local);
}

}  // namespace sonarik::web
