// The compiled parts of Boost.Asio (with its TLS streams) and Boost.Beast,
// built once here. Every user of the doubles gets
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION from
// the testkit target, so their non-template code is no longer compiled and
// optimised again in each of the dozen files that run a server: each of
// those files compiled about a third faster.
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
