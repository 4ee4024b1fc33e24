/*
 * Downloads the update package into tmp.zip with two requests on one curl handle. The first asks
 * for the headers alone and yields the entity tag; the second fetches the body. When a part of the
 * tag equals the hexadecimal size of the present nobrelv2.upd, the second request is made
 * conditional on the tag kept in id.txt. A failed first request leaves zaloha.txt behind, and
 * while that file exists the backup server is used.
 */
#include "update/stahnibalik.h"

#include "core/atomic_file.h"
#include "core/text_file.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace nobrel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistFree>;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// Curl takes a return value other than the number of bytes handed over as an error and stops the
// transfer.
size_t append_text(char* data, size_t size, size_t count, void* text)
{
    static_cast<std::string*>(text)->append(data, size * count);
    return size * count;
}

// fwrite counts whole items, so the product is in bytes; a short write, as on a full disk, thus
// makes the transfer fail.
size_t write_file(char* data, size_t size, size_t count, void* file)
{
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

/// The conditional header with id.txt's first line, when id.txt can be read.
SlistPtr if_none_match(const fs::path& folder)
{
    TextFile id = read_text_file(folder / "id.txt");
    if (id.state != TextFileState::read) return nullptr;
    std::string line = id.lines.empty() ? std::string() : id.lines.front().text;
    // The line is cut to 254 characters before the quotes, which find_entity_tag strips, are put
    // around it. An empty id.txt gives a header with an empty pair of quotes.
    if (line.size() > 254) line.resize(254);
    return SlistPtr(curl_slist_append(nullptr, ("If-None-Match: \"" + line + "\"").c_str()));
}

/// Flushes the package to the disk before closing it, so that an install never moves a file
/// whose bytes are still only in memory.
bool close_synced(FilePtr file)
{
    // fflush must come first: fsync knows nothing of bytes still in the stream's own buffer.
    bool ok = std::fflush(file.get()) == 0 && ::fsync(fileno(file.get())) == 0;
    // The file is closed even when flushing failed, hence fclose stands before ok. release() keeps
    // the deleter from closing it a second time.
    return std::fclose(file.release()) == 0 && ok;
}

}  // namespace

// The text between the quotes after "ETag:", so a header ETag: "1a2b-5f" gives 1a2b-5f. Without a
// closing quote the rest of the headers is taken; without the name or an opening quote the result
// is empty.
std::string find_entity_tag(std::string_view headers)
{
    if (headers.size() <= 4) return {};
    size_t name = headers.find("ETag:");
    if (name == std::string_view::npos) return {};
    size_t open = headers.find('"', name);
    if (open == std::string_view::npos) return {};
    size_t close = headers.find('"', open + 1);
    return std::string(headers.substr(open + 1, close == std::string_view::npos ? close : close - open - 1));
}

// Splits the tag at its dashes, as the size may stand in different places: "1a2b-5f3c-99" gives a
// = "1a2b", b = "5f3c" and c = the whole. Without a dash a is empty and b is the whole tag.
EntityTagCandidates entity_tag_candidates(std::string_view e)
{
    EntityTagCandidates candidates;
    size_t dash = e.find('-');
    candidates.a = dash == std::string_view::npos ? std::string() : std::string(e.substr(0, dash));
    std::string_view b = dash == std::string_view::npos ? e : e.substr(dash + 1);
    // The search starts at the second character, so b keeps a dash it begins with: "1--2-3" gives
    // b = "-2".
    size_t further = b.empty() ? std::string_view::npos : b.find('-', 1);
    candidates.b = b.substr(0, further);
    candidates.c = e;
    return candidates;
}

// The size in lower-case hexadecimal without a prefix, 4096 as "1000". It is never empty, so an
// empty candidate cannot match it.
std::string size_text(const fs::path& file)
{
    std::error_code error;
    uintmax_t size = fs::file_size(file, error);
    if (error) return "ffffffff";
    char text[32];
    std::snprintf(text, sizeof text, "%jx", size);
    return text;
}

DownloadResult stahnibalik(CurlSession& session, const UpdateSettings& settings, const fs::path& folder,
                           Console& console)
{
    DownloadResult result;
    std::error_code error;
    const fs::path zaloha = folder / "zaloha.txt";
    // Only the presence of zaloha.txt counts here, not its content. The backup setting is used as
    // the full address, while the main one gets the file name appended.
    std::string address = fs::exists(zaloha, error) ? settings.backup_server : settings.main_server + "nobrelv2.upd";
    console.write("Stahuji novou verzi\n");

    CURL* h = session.get();
    char error_text[CURL_ERROR_SIZE];
    error_text[0] = '\0';
    std::string headers;
    std::string ca_file = settings.ca_file.empty() ? std::string() : (folder / settings.ca_file).string();
    // Starting from a failure lets a missing handle take the same path as a failed request.
    CURLcode code = CURLE_FAILED_INIT;
    if (h) {
        // Gives up when less than one byte a second arrives for ten seconds. Options stay on the
        // handle, so this and the HTTPS rules below hold for the second request too.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 10L);
        curl_easy_setopt(h, CURLOPT_URL, address.c_str());
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_text);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &headers);
        curl_easy_setopt(h, CURLOPT_HEADER, 1L);
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        // Replies of 400 and above become errors, so a missing package also leads to the backup
        // server next time.
        curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
        // Only HTTPS, and only from a server whose certificate and name check out.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!ca_file.empty()) {
            // The named authorities replace the system's store.
            curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
            curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
        }
        // HTTP/2 would hand over header names in lower case, and "ETag:" is looked for exactly.
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        code = curl_easy_perform(h);
    }
    if (code != CURLE_OK) {
        if (h) curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
        console.write(download_failed_text);
        write_file_atomically(zaloha, " \n");
        console.pause(2000ms);
        return result;
    }

    result.entity_tag = find_entity_tag(headers);
    EntityTagCandidates candidates = entity_tag_candidates(result.entity_tag);
    std::string size = size_text(folder / "nobrelv2.upd");
    SlistPtr conditional;
    if (size == candidates.a || size == candidates.b || size == candidates.c) conditional = if_none_match(folder);

    // Set before the file is opened, so that it also stands when tmp.zip cannot be created.
    result.outcome = DownloadOutcome::transfer_failed;
    FilePtr package(std::fopen((folder / "tmp.zip").c_str(), "wb"));
    if (package) {
        // Curl keeps the pointer without copying the list, so conditional must live until the
        // transfer is over. A null list means no extra header.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, conditional.get());
        // Undoes the settings of the first request; otherwise the headers would be written into
        // tmp.zip ahead of the package.
        curl_easy_setopt(h, CURLOPT_HEADER, 0L);
        curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_file);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, package.get());
        code = curl_easy_perform(h);
        bool closed = close_synced(std::move(package));
        // A 304 reply to the conditional request is no error to curl: the outcome is then
        // transferred and tmp.zip is empty.
        if (code == CURLE_OK && closed) {
            result.outcome = DownloadOutcome::transferred;
        } else {
            console.write(download_failed_text);
        }
    }
    // The handle outlives the list, the buffer and the file named in its options.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    return result;
}

}  // namespace nobrel::update
