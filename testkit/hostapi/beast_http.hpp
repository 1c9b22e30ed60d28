#pragma once
// The HTTP side of the Local Host API double over Boost.Beast: one
// connection's requests handed to a LocalApi and its answers written back.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/signal.hpp"
#include "testkit/hostapi/local_api.hpp"

namespace testkit::hostapi {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;

Request toRequest(const BeastRequest& req);

// Writes one answer after its delay. Nothing is written for a refusal or
// when stop fires during the delay; false then (the connection is to be
// closed), and also when the write fails.
bool writeReply(boost::asio::ip::tcp::socket& s, const Reply& r, bool keepAlive, const base::Signal& stop);

// Answers one request that was already read, then the further requests of
// the connection until it closes (the client asks for keep-alive) or stop
// fires.
void serveHttp(LocalApi& api, boost::asio::ip::tcp::socket& s, const BeastRequest* first, const base::Signal& stop);

}  // namespace testkit::hostapi
