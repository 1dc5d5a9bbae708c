// What the HTTP client writes and reads: the service address, the request text and the
// answer head. No sockets here.
//
// The request text, every line ending in CR LF, in this order (its spellings are what the
// service reads, so they stay as they are):
//   POST / HTTP/1.1
//   Accept: */*
//   Accept-Language: zh-cn
//   Accept-Encoding: gzip, deflate          (answers are never decompressed)
//   User-Agent: Vemi_Folder_Client
//   Host: <host, without port>
//   Content-Type: applation/octet-stream;
//   Content-Transfe-Encoding: BINARY
//   Content-Length: <body length>
//   Connection: Keep-Alive
//   Cache-Control: no-cache
//   X-Velkrin-Message-Signature: <signature, empty until set>
//   X-Velkrin-Vemi-Main-Version: 1
//   X-Velkrin-Vemi-Sub-Version: 1
//   X-Velkrin-Message-From: <user number>
//   X-Velkrin-Message-ET: 0
//   X-Velkrin-Message-Request-Length: <body length>
//   <empty line>, then the body bytes.
//
// The answer: a status line, header lines up to an empty line, then Content-Length bytes of
// body or a chunked body (none without either). Informational (1xx) heads before it are
// skipped.
#pragma once

#include <cstddef>
#include <map>
#include <optional>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/http_client.h"
#include "tessel/zvstring.h"

namespace Stowa::DiskHttp {

// A byte buffer {start, end, capacity} from CMemPool: 4096 bytes when created, doubled
// (repeatedly) when an append does not fit; the contents are kept.
class MemBuffer {
public:
    static constexpr std::size_t kInitialCapacity = 4096;

    MemBuffer() = default;
    ~MemBuffer();
    MemBuffer(MemBuffer&& other) noexcept;
    MemBuffer& operator=(MemBuffer&& other) noexcept;
    MemBuffer(const MemBuffer&) = delete;
    MemBuffer& operator=(const MemBuffer&) = delete;

    // false when memory runs out; the buffer then stays as it was.
    bool MemBufferCreate();
    bool MemBufferAddBuffer(const void* data, std::size_t length);
    void MemBufferReset() { m_end = m_start; }

    const unsigned char* Data() const { return m_start; }
    std::size_t Size() const { return static_cast<std::size_t>(m_end - m_start); }
    std::size_t Capacity() const { return m_capacity; }

private:
    bool MemBufferGrow(std::size_t needed);
    void Release();

    unsigned char* m_start = nullptr;
    unsigned char* m_end = nullptr;
    std::size_t m_capacity = 0;
};

// "scheme://host[:port]": host lower-cased and trimmed, port the text behind the ':' ("80"
// when empty). A text without "//" gives an empty host.
void ParseUrl(const CZvStringW& url, CZvStringW& host, CZvStringW& port);

// A header value that would end its line early.
bool HoldsLineBreak(const CZvStringA& text);

// The request text and body into out (emptied first); false when memory runs out.
bool BuildHttpRequest(MemBuffer& out, const CZvStringA& host, const CZvStringA& signature, ULONG uin,
                      const unsigned char* body, int length);

// The answer parser of one connection, over Boost.Beast's parser: informational (1xx) heads
// are skipped, a chunked body is decoded, and the heads together, the body and the body as
// it travels are held to the limits.
class HttpAnswer {
public:
    enum class Step { kMore, kComplete, kMalformed };

    // Forgets the previous answer.
    void Clear();
    // Parses the first length bytes of the receive buffer, from where the previous call
    // stopped; complete once the final head and its whole body are in.
    Step Parse(const unsigned char* buffer, std::size_t length, const HttpLimits& limits);

    // Once complete: the bytes of the buffer the answer took (any beyond belong to no
    // answer), the decoded body, and the result (the HTTP status when it is not 200, else
    // the service's status header; 1000 without it).
    std::size_t Consumed() const { return m_consumed; }
    const unsigned char* Body() const;
    int BodyLength() const;
    int Result() const;
    int HttpStatus() const { return m_httpStatus; }
    // Header names and values of the final head, trimmed and lower-cased; a repeated name
    // keeps its last value.
    const std::map<CZvStringW, CZvStringW>& Headers() const { return m_headers; }

private:
    Step OnHead();

    std::optional<boost::beast::http::response_parser<boost::beast::http::string_body>> m_parser;
    // Bytes of the buffer parsed so far, and of them the informational heads.
    std::size_t m_consumed = 0;
    std::size_t m_informationalBytes = 0;
    // Where the final head ends.
    std::size_t m_bodyStart = 0;
    bool m_complete = false;
    bool m_hasMessageStatus = false;
    int m_httpStatus = 0;
    int m_messageStatus = 0;
    std::map<CZvStringW, CZvStringW> m_headers;
};

}  // namespace Stowa::DiskHttp
