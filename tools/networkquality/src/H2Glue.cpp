// The nghttp2 session of a load connection: its callbacks and its start.

#include "H2Internal.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <nghttp2/nghttp2.h>
#include <openssl/ssl.h>
#include <string>

namespace nq {

using namespace h2;

// nghttp2's callbacks, with access to the connection.
struct H2Glue {
    // The `void*` is the H2Connection passed as user data to nghttp2_session_client_new in
    // startSession, so every callback below reaches the same connection.
    static H2Connection& of(void* p) { return *static_cast<H2Connection*>(p); }

    // The application traffic secrets, so that the connection can protect its records itself. They
    // stay in memory, as OpenSSL's own copies do; nothing writes them anywhere.
    static void keylog(const SSL* ssl, const char* line) {
        // Key log lines arrive only for a handshake whose SSL has this connection as app data;
        // with none set, the line is ignored.
        if (auto* c = static_cast<H2Connection*>(SSL_get_app_data(ssl)); c != nullptr) {
            nq::TlsRecords::takeTrafficSecret(line, c->clientSecret_, c->serverSecret_);
        }
    }

    // Every frame nghttp2 serializes itself (all but upload DATA, which goes through sendData) is
    // only appended to pending_ and reported as fully taken; the socket is written later from
    // pending_.
    static ssize_t send(nghttp2_session*, const std::uint8_t* data, std::size_t length, int, void* self) {
        auto& c = of(self);
        c.pending_.insert(c.pending_.end(), data, data + length);
        return static_cast<ssize_t>(length);
    }

    // One whole DATA frame per SSL_write, header and payload from one buffer: no copy of the body.
    static int sendData(nghttp2_session*, nghttp2_frame*, const std::uint8_t* framehd, std::size_t length,
                        nghttp2_data_source*, void* self) {
        auto& c = of(self);
        // Record path: pending control frames are sealed first, so they reach out_ ahead of this
        // DATA record and frame order holds.
        if (c.records_) {
            // One record per frame, sealed from the fixed body bytes into the send buffer.
            c.sealPending();
            // batch_ caps how much is sealed ahead of the kernel. With batch_ of 40 KB and nothing
            // else sealed, two frames leave at least 32 KB in out_, so a third is sealed; the
            // fourth call finds at least 48 KB and blocks.
            if (c.batch_ == 0 || c.outEnd_ - c.outStart_ >= c.batch_) {
                return NGHTTP2_ERR_WOULDBLOCK; // nghttp2 offers the same frame again
            }
            // The header comes from nghttp2 and the payload straight from frame_, so the body
            // bytes are never copied into nghttp2 or pending_.
            c.reserveOut(TlsRecords::sealedSize(kFrameHeader + length));
            c.outEnd_ += c.records_->seal(TlsRecords::kApplicationData,
                                          {{framehd, kFrameHeader}, {c.frame_.data() + kFrameHeader, length}},
                                          c.out_.data() + c.outEnd_);
            return 0;
        }
        // On a repeat after WANT_WRITE/WANT_READ, OpenSSL needs the same buffer and length again,
        // so pending is not flushed and the header is not rewritten.
        if (!c.frameBlocked_) {
            if (!c.flushPending()) {
                return NGHTTP2_ERR_WOULDBLOCK;
            }
            std::memcpy(c.frame_.data(), framehd, kFrameHeader);
        }
        std::size_t written = 0;
        // Header plus a kFramePayload payload is 16384 bytes, one full TLS record per write.
        const int rc = SSL_write_ex(c.ssl_, c.frame_.data(), kFrameHeader + length, &written);
        if (rc == 1) {
            c.frameBlocked_ = false;
            return 0;
        }
        const int err = SSL_get_error(c.ssl_, rc);
        if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) {
            c.frameBlocked_ = true; // OpenSSL wants the same buffer again
            return NGHTTP2_ERR_WOULDBLOCK;
        }
        // Any other SSL error ends the connection, and the callback failure makes nghttp2 stop
        // this send pass.
        c.fail(c.tlsFailure(err, "sending"));
        return NGHTTP2_ERR_CALLBACK_FAILURE;
    }

    // NO_COPY makes nghttp2 call sendData for the payload instead of copying from a buffer, and
    // since EOF is never flagged, the upload stream never ends on its own.
    static ssize_t readBody(nghttp2_session*, std::int32_t, std::uint8_t*, std::size_t length,
                            std::uint32_t* flags, nghttp2_data_source*, void* self) {
        auto& c = of(self);
        *flags |= NGHTTP2_DATA_FLAG_NO_COPY; // endless: never EOF
        // The first time the body is asked for counts as the load moving; `established` fires once
        // until loadMoving_ is cleared.
        if (!c.loadMoving_) {
            c.loadMoving_ = true;
            c.events_.established();
        }
        return static_cast<ssize_t>(std::min(length, kFramePayload));
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* self) {
        // Only the `:status` pseudo-header of a HEADERS frame matters; atoi turns "204" into 204
        // and a non-numeric value into 0.
        if (frame->hd.type != NGHTTP2_HEADERS || nameLength != 7 || std::memcmp(name, ":status", 7) != 0) {
            return 0;
        }
        of(self).streamStatus(
            frame->hd.stream_id,
            std::atoi(std::string(reinterpret_cast<const char*>(value), valueLength).c_str()));
        return 0;
    }

    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        auto& c = of(self);
        // A GOAWAY with NO_ERROR only marks goaway_, so no new streams are started; any other code
        // fails the connection.
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            c.goaway_ = true;
            if (frame->goaway.error_code != NGHTTP2_NO_ERROR) {
                c.fail({H2Failure::Kind::Network,
                        std::string("HTTP/2 error: the server ended the session (") +
                            nghttp2_http2_strerror(frame->goaway.error_code) + ")",
                        0});
            }
        } else if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
            // A self probe is a second stream next to the load request.
            const std::uint32_t streams =
                nghttp2_session_get_remote_settings(c.session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
            // Below two streams, the load request leaves no room for a probe: 1 or 0 fails the
            // connection at once.
            if (streams < 2) {
                c.fail({H2Failure::Kind::Network,
                        std::string("the server allows ") +
                            (streams == 1 ? "only one stream" : "no streams") +
                            " per connection (SETTINGS_MAX_CONCURRENT_STREAMS " + std::to_string(streams) +
                            "), and self probes need a second one next to the load",
                        0});
            }
        } else if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == c.loadStream_) {
            // As libcurl's CURLOPT_FAILONERROR: an error status fails the load when it arrives.
            const int status = c.streams_[c.loadStream_].status;
            // Interim 1xx statuses pass; 200 goes on; e.g. 204 or 404 fails the load. operator[]
            // yields status 0 for an unknown stream, which also passes.
            if (status >= 200 && status != 200) {
                c.fail({H2Failure::Kind::Status, {}, status});
            }
        }
        return 0;
    }

    static int onFrameSent(nghttp2_session*, const nghttp2_frame* frame, void* self) {
        // Only a GOAWAY nghttp2 itself sent with an error is recorded; NO_ERROR leaves
        // sentGoawayError_ at 0.
        if (frame->hd.type == NGHTTP2_GOAWAY && frame->goaway.error_code != NGHTTP2_NO_ERROR) {
            of(self).sentGoawayError_ = frame->goaway.error_code;
        }
        return 0;
    }

    static int onData(nghttp2_session*, std::uint8_t, std::int32_t stream, const std::uint8_t*,
                      std::size_t length, void* self) {
        // Chunks of every stream arrive here; loadData receives the stream id with each one.
        of(self).loadData(stream, length);
        return 0;
    }

    static int onClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode, void* self) {
        of(self).streamClosed(id, errorCode);
        return 0;
    }
};

namespace h2 {
void keylogCallback(const SSL* ssl, const char* line) {
    H2Glue::keylog(ssl, line);
}

// Only read_callback is set; readBody never looks at the data source.
nghttp2_data_provider uploadBody() {
    nghttp2_data_provider body{};
    body.read_callback = &H2Glue::readBody;
    return body;
}
} // namespace h2

bool H2Connection::startSession() {
    nghttp2_session_callbacks* cb = nullptr;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_send_callback(cb, &H2Glue::send);
    nghttp2_session_callbacks_set_send_data_callback(cb, &H2Glue::sendData);
    nghttp2_session_callbacks_set_on_header_callback(cb, &H2Glue::onHeader);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, &H2Glue::onFrame);
    nghttp2_session_callbacks_set_on_frame_send_callback(cb, &H2Glue::onFrameSent);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, &H2Glue::onData);
    nghttp2_session_callbacks_set_on_stream_close_callback(cb, &H2Glue::onClose);
    // nghttp2 keeps its own copy of the callbacks, which is why `cb` is freed right after, whether
    // or not the session was made.
    const int rc = nghttp2_session_client_new(&session_, cb, this);
    nghttp2_session_callbacks_del(cb);
    if (rc != 0) {
        fail({H2Failure::Kind::Network, std::string("HTTP/2 setup failed: ") + nghttp2_strerror(rc), 0});
        return false;
    }
    const nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
    };
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, sizeof settings / sizeof settings[0]);
    // Raises the connection-level receive window from the protocol's 65535 default to
    // kConnectionWindow; the stream window comes from the SETTINGS above.
    nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
    // The load request is only queued here; nothing reaches the socket until a later send pass.
    return submitLoad();
}

} // namespace nq
