/*
 * Fetches a whole HTTP resource into a string inside the constructor, then serves it through Read
 * from a moving position. libcurl's global set-up runs once per process through InitialiseCurl.
 * Each TWebStream makes its own easy handle, freed by CurlDeleter when the constructor ends, and
 * can hook a stop token into libcurl's progress callback so that a requested stop aborts the
 * transfer.
 */
#include "dicom/WebStreams.h"

#include "dicom/CurlStops.h"
#include "util/Errors.h"

#include <algorithm>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace tarvicon {

namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Every chunk is appended whole; returning size * count tells libcurl it was all taken, since a
// shorter count would abort the transfer.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

} // namespace

void StopTransferOn(CURL* client, const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    curl_easy_setopt(
        client, CURLOPT_XFERINFOFUNCTION,
        +[](void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0;
        });
    // libcurl keeps only this pointer; here it is the constructor's own parameter, which lives
    // until curl_easy_perform has returned.
    curl_easy_setopt(client, CURLOPT_XFERINFODATA, &stop);
    curl_easy_setopt(client, CURLOPT_NOPROGRESS, 0L);
}

void InitialiseCurl() {
    // The static local runs curl_global_init on the first call only; later calls reuse the stored
    // result and raise again if it failed.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK) RaiseError(curl_easy_strerror(result));
}

TWebStream::TWebStream(const std::string& address, std::stop_token stop) {
    InitialiseCurl();
    const std::unique_ptr<CURL, CurlDeleter> client(curl_easy_init());
    if (!client) RaiseError("Cannot create an HTTP client");
    // libcurl writes a detailed message here on failure; when it stays empty, the generic text of
    // the result code is raised instead.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(client.get(), CURLOPT_URL, address.c_str());
    curl_easy_setopt(client.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(client.get(), CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(client.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(client.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(client.get(), CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(client.get(), CURLOPT_WRITEDATA, &text_);
    StopTransferOn(client.get(), stop);
    const CURLcode result = curl_easy_perform(client.get());
    if (result != CURLE_OK)
        RaiseError(error[0] ? std::string(error) : std::string(curl_easy_strerror(result)));
}

std::size_t TWebStream::Read(void* buffer, std::size_t count) {
    // The position never passes the size, so the subtraction cannot wrap; at the end n is 0 and
    // nothing is copied.
    const std::size_t n = std::min(count, text_.size() - position_);
    if (n > 0) std::memcpy(buffer, text_.data() + position_, n);
    position_ += n;
    return n;
}

} // namespace tarvicon
