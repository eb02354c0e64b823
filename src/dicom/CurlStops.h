#pragma once
// Stopping a libcurl transfer from another thread: the owner of a fetch thread asks it to stop,
// and the transfer in progress ends instead of waiting for a slow or silent server.

#include <curl/curl.h>
#include <stop_token>

namespace tarvicon {

// The client's next transfer ends (CURLE_ABORTED_BY_CALLBACK) within about a second of a stop
// request on `stop`, which must outlive the transfer. A token that can never stop sets nothing.
void StopTransferOn(CURL* client, const std::stop_token& stop);

} // namespace tarvicon
