// The load request and the self probes on a load connection: what each stream's end means.

#include "H2Internal.h"

#include <cstring>
#include <nghttp2/nghttp2.h>
#include <string>

namespace nq {

using namespace h2;

namespace {

const char* const kUserAgent = "corvane-networkquality/1";

// Builds an nghttp2 name/value pair that points into `name` and `value`. Both must stay alive
// until nghttp2_submit_request has taken them, so callers keep every value in a named local
// string.
nghttp2_nv header(const char* name, const std::string& value) {
    return {reinterpret_cast<std::uint8_t*>(const_cast<char*>(name)),
            reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.c_str())), std::strlen(name),
            value.size(), NGHTTP2_NV_FLAG_NONE};
}

} // namespace

// Submits the single load stream: a GET for download, or a POST whose body comes from uploadBody
// for upload. On success its id becomes loadStream_, which lets loadData and streamClosed tell it
// apart from probes.
bool H2Connection::submitLoad() {
    const bool upload = load_ == Load::Upload;
    const std::string method = upload ? "POST" : "GET";
    const std::string scheme = "https";
    const std::string agent = kUserAgent;
    const std::string accept = "*/*";
    const std::string extraValue = upload ? "application/octet-stream" : "identity";
    // The last header differs by direction: upload names its body type, and download asks for an
    // uncompressed body.
    const nghttp2_nv nva[] = {
        header(":method", method),
        header(":scheme", scheme),
        header(":authority", url_.authority),
        header(":path", url_.path),
        header("user-agent", agent),
        header("accept", accept),
        header(upload ? "content-type" : "accept-encoding", extraValue),
    };
    // The provider is built for both directions but passed only for upload, so a download request
    // carries no body.
    const nghttp2_data_provider body = uploadBody();
    const std::int32_t id = nghttp2_submit_request(session_, nullptr, nva, sizeof nva / sizeof nva[0],
                                                   upload ? &body : nullptr, nullptr);
    if (id < 0) {
        fail({H2Failure::Kind::Network, std::string("cannot send the request: ") + nghttp2_strerror(id), 0});
        return false;
    }
    loadStream_ = id;
    Stream& s = streams_[id];
    s.load = true;
    s.start = Clock::now();
    return true;
}

// Sends one self probe. A false return means nothing was sent (not open, GOAWAY seen, or nghttp2
// refused) and `done` is not kept. writeSome runs right away instead of waiting for the loop.
bool H2Connection::probe(const std::string& path, ProbeDone done) {
    if (state_ != State::Open || goaway_) {
        return false;
    }
    const std::string method = "GET";
    const std::string scheme = "https";
    const std::string agent = kUserAgent;
    const std::string accept = "*/*";
    const std::string encoding = "identity";
    const nghttp2_nv nva[] = {
        header(":method", method),
        header(":scheme", scheme),
        header(":authority", url_.authority),
        header(":path", path),
        header("user-agent", agent),
        header("accept", accept),
        header("accept-encoding", encoding),
    };
    const std::int32_t id =
        nghttp2_submit_request(session_, nullptr, nva, sizeof nva / sizeof nva[0], nullptr, nullptr);
    if (id < 0) {
        return false;
    }
    Stream& s = streams_[id];
    s.start = Clock::now();
    s.done = std::move(done);
    writeSome();
    return true;
}

// The status of an unknown or already closed stream is dropped.
void H2Connection::streamStatus(std::int32_t id, int status) {
    auto it = streams_.find(id);
    if (it != streams_.end()) {
        it->second.status = status;
    }
}

// Only body bytes of the download load stream count. The first of them reports the load as
// established, once per connection through loadMoving_.
void H2Connection::loadData(std::int32_t stream, std::size_t length) {
    if (stream != loadStream_ || load_ != Load::Download || state_ == State::Dead) {
        return;
    }
    if (!loadMoving_) {
        loadMoving_ = true;
        events_.established();
    }
    events_.body(length);
}

void H2Connection::streamClosed(std::int32_t id, std::uint32_t errorCode) {
    auto it = streams_.find(id);
    if (it == streams_.end() || state_ == State::Dead) {
        return;
    }
    // The stream is moved out and erased before any callback runs, so the callback never sees its
    // own entry in streams_.
    Stream stream = std::move(it->second);
    streams_.erase(it);
    const std::string error = errorCode != NGHTTP2_NO_ERROR
                                  ? std::string("the stream was reset: ") + nghttp2_http2_strerror(errorCode)
                                  : std::string();
    // A load stream fails on a reset or a non-200 status. A clean 200 end only sets restartLoad_,
    // and the new request is left to whoever reads that flag.
    if (stream.load) {
        loadStream_ = -1;
        if (!error.empty()) {
            fail({H2Failure::Kind::Network, error, 0});
        } else if (stream.status != 200) {
            fail({H2Failure::Kind::Status, {}, stream.status});
        } else {
            restartLoad_ = true; // the object or the server's patience ended: ask again
        }
        return;
    }
    // REFUSED_STREAM is flagged as refused, which marks a probe the server did not process; the
    // text tells whether GOAWAY came first.
    if (errorCode == NGHTTP2_REFUSED_STREAM) {
        H2Failure refused{H2Failure::Kind::Network,
                          goaway_ ? "the server sent GOAWAY before the stream (REFUSED_STREAM)"
                                  : "the server refused the stream (REFUSED_STREAM)",
                          0};
        refused.refused = true;
        stream.done(refused);
    } else if (!error.empty()) {
        stream.done(H2Failure{H2Failure::Kind::Network, error, 0});
    } else if (stream.status != 200) {
        stream.done(H2Failure{H2Failure::Kind::Status, {}, stream.status});
    } else {
        // A probe that ended cleanly with 200 reports its time from submit to close, in
        // milliseconds.
        stream.done(std::chrono::duration<double, std::milli>(Clock::now() - stream.start).count());
    }
}

} // namespace nq
