#include "http_wire.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "strata/disk_util.h"
#include "strata/mem_pool.h"

namespace Stowa::DiskHttp {
namespace {

// A decimal number in [min, max], with an optional sign only when min is negative, and
// nothing else.
bool ParseNumber(const CZvStringW& text, long long min, long long max, int& out)
{
    const int length = text.GetLength();
    int i = 0;
    bool negative = false;
    if (min < 0 && i < length && (text.GetAt(i) == u'-' || text.GetAt(i) == u'+')) {
        negative = text.GetAt(i) == u'-';
        ++i;
    }
    if (i == length) return false;
    long long value = 0;
    for (; i < length; ++i) {
        const WCHAR c = text.GetAt(i);
        if (c < u'0' || c > u'9') return false;
        value = value * 10 + (c - u'0');
        if (value > max - min) return false;  // both bounds are far inside long long
    }
    if (negative) value = -value;
    if (value < min || value > max) return false;
    out = static_cast<int>(value);
    return true;
}

// A header name or value as the header map holds it: trimmed and lower-cased wide text. The
// service's heads are ASCII, which is widened, trimmed and lower-cased byte by byte as the
// wide string would do it; any other text takes the wide string's own way.
CZvStringW HeaderText(boost::beast::string_view text)
{
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return c != 0 && static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        CZvStringA narrow;
        narrow.SetString(text.data(), static_cast<int>(text.size()));
        CZvStringW wide;
        DiskUtil::MByteToWChar(narrow, wide);
        wide.Trim();
        wide.MakeLower();
        return wide;
    }
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && space(text[begin]))
        ++begin;
    while (end > begin && space(text[end - 1]))
        --end;
    WCHAR units[128];
    std::u16string longer;
    WCHAR* out = end - begin <= std::size(units) ? units : (longer.resize(end - begin), longer.data());
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        out[i - begin] = static_cast<WCHAR>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    CZvStringW wide;
    wide.SetString(out, static_cast<int>(end - begin));
    return wide;
}

}  // namespace

MemBuffer::~MemBuffer() { Release(); }

MemBuffer::MemBuffer(MemBuffer&& other) noexcept
    : m_start(std::exchange(other.m_start, nullptr)),
      m_end(std::exchange(other.m_end, nullptr)),
      m_capacity(std::exchange(other.m_capacity, 0))
{
}

MemBuffer& MemBuffer::operator=(MemBuffer&& other) noexcept
{
    if (this != &other) {
        Release();
        m_start = std::exchange(other.m_start, nullptr);
        m_end = std::exchange(other.m_end, nullptr);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void MemBuffer::Release()
{
    CMemPool::FreeBuffer(m_start, m_capacity);
    m_start = m_end = nullptr;
    m_capacity = 0;
}

bool MemBuffer::MemBufferCreate()
{
    auto* start = static_cast<unsigned char*>(CMemPool::MallocBuffer(kInitialCapacity));
    if (start == nullptr) return false;
    Release();
    m_start = m_end = start;
    m_capacity = kInitialCapacity;
    return true;
}

bool MemBuffer::MemBufferGrow(std::size_t needed)
{
    std::size_t capacity = m_capacity == 0 ? kInitialCapacity : m_capacity;
    while (capacity < needed) {
        if (capacity > SIZE_MAX / 2) return false;
        capacity *= 2;
    }
    auto* start = static_cast<unsigned char*>(CMemPool::MallocBuffer(capacity));
    if (start == nullptr) return false;
    const std::size_t size = Size();
    if (size != 0) std::memcpy(start, m_start, size);
    CMemPool::FreeBuffer(m_start, m_capacity);
    m_start = start;
    m_end = start + size;
    m_capacity = capacity;
    return true;
}

bool MemBuffer::MemBufferAddBuffer(const void* data, std::size_t length)
{
    if (length == 0) return true;
    if (length > SIZE_MAX - Size()) return false;
    if (Size() + length > m_capacity && !MemBufferGrow(Size() + length)) return false;
    std::memcpy(m_end, data, length);
    m_end += length;
    return true;
}

void ParseUrl(const CZvStringW& url, CZvStringW& host, CZvStringW& port)
{
    host.Empty();
    port.Empty();
    const int slashes = url.Find(u"//");
    if (slashes < 0) return;
    const int start = slashes + 2;
    const int colon = url.Find(u":", start);
    if (colon < 0) {
        host = url.Mid(start, url.GetLength() - start);
    } else {
        host = url.Mid(start, colon - start);
        port = url.Mid(colon + 1, url.GetLength() - colon - 1);
    }
    host.Trim();
    host.MakeLower();
    if (port.IsEmpty()) port = u"80";
}

bool HoldsLineBreak(const CZvStringA& text)
{
    const char* chars = text.GetString();
    const std::size_t length = static_cast<std::size_t>(text.GetLength());
    return std::memchr(chars, '\r', length) != nullptr || std::memchr(chars, '\n', length) != nullptr;
}

bool BuildHttpRequest(MemBuffer& out, const CZvStringA& host, const CZvStringA& signature, ULONG uin,
                      const unsigned char* body, int length)
{
    std::string head;
    const int formatted = pal::FormatAppend(head,
                                            "POST / HTTP/1.1\r\n"
                                            "Accept: */*\r\n"
                                            "Accept-Language: zh-cn\r\n"
                                            "Accept-Encoding: gzip, deflate\r\n"
                                            "User-Agent: Vemi_Folder_Client\r\n"
                                            "Host: %s\r\n"
                                            "Content-Type: applation/octet-stream;\r\n"
                                            "Content-Transfe-Encoding: BINARY\r\n"
                                            "Content-Length: %d\r\n"
                                            "Connection: Keep-Alive\r\n"
                                            "Cache-Control: no-cache\r\n"
                                            "X-Velkrin-Message-Signature: %s\r\n"
                                            "X-Velkrin-Vemi-Main-Version: 1\r\n"
                                            "X-Velkrin-Vemi-Sub-Version: 1\r\n"
                                            "X-Velkrin-Message-From: %lu\r\n"
                                            "X-Velkrin-Message-ET: 0\r\n"
                                            "X-Velkrin-Message-Request-Length: %d\r\n"
                                            "\r\n",
                                            pal::MakeFormatArgs(host, length, signature, uin, length));
    if (formatted < 0) return false;
    if (out.Capacity() == 0 && !out.MemBufferCreate()) return false;
    out.MemBufferReset();
    return out.MemBufferAddBuffer(head.data(), head.size()) &&
           out.MemBufferAddBuffer(body, static_cast<std::size_t>(length));
}

void HttpAnswer::Clear()
{
    m_parser.reset();
    m_consumed = 0;
    m_informationalBytes = 0;
    m_bodyStart = 0;
    m_complete = false;
    m_hasMessageStatus = false;
    m_httpStatus = 0;
    m_messageStatus = 0;
    m_headers.clear();
}

int HttpAnswer::Result() const
{
    if (m_httpStatus != 200) return m_httpStatus;
    return m_hasMessageStatus ? m_messageStatus : 1000;
}

const unsigned char* HttpAnswer::Body() const
{
    return reinterpret_cast<const unsigned char*>(m_parser->get().body().data());
}

int HttpAnswer::BodyLength() const { return static_cast<int>(m_parser->get().body().size()); }

HttpAnswer::Step HttpAnswer::Parse(const unsigned char* buffer, std::size_t length, const HttpLimits& limits)
{
    namespace http = boost::beast::http;
    if (m_complete) return Step::kComplete;
    while (m_consumed < length) {
        if (!m_parser) {
            // Every head of the answer, informational ones included, counts against the limit.
            if (m_informationalBytes >= limits.maxHeadBytes) return Step::kMalformed;
            // Not eager until the head is in, so that a put stops where the head ends.
            m_parser.emplace();
            m_parser->header_limit(static_cast<std::uint32_t>(limits.maxHeadBytes - m_informationalBytes));
            m_parser->body_limit(limits.maxBodyBytes);
        }
        const bool headBefore = m_parser->is_header_done();
        boost::system::error_code ec;
        const std::size_t used = m_parser->put(boost::asio::buffer(buffer + m_consumed, length - m_consumed), ec);
        m_consumed += used;
        if (ec == http::error::need_more) break;
        if (ec) return Step::kMalformed;
        if (!headBefore && m_parser->is_header_done()) {
            const Step step = OnHead();
            if (step != Step::kMore) return step;
            if (!m_parser) continue;  // an informational head: the next head follows
            m_parser->eager(true);
        }
        if (m_parser->is_header_done() && m_consumed - m_bodyStart > limits.maxBodyBytes) return Step::kMalformed;
        if (m_parser->is_done()) {
            m_complete = true;
            return Step::kComplete;
        }
        if (used == 0) break;
    }
    // The body as it travels (chunk framing included) is bounded as the body is, so is a
    // chunk's size line that never ends.
    if (m_parser && m_parser->is_header_done() && length - m_bodyStart > limits.maxBodyBytes) return Step::kMalformed;
    return Step::kMore;
}

// An informational head is dropped and the next one parsed behind it; the final head gives
// the service's status, and without a length or chunked coding the answer ends with it.
HttpAnswer::Step HttpAnswer::OnHead()
{
    const auto& head = m_parser->get();
    m_httpStatus = static_cast<int>(head.result_int());
    if (m_httpStatus < 200) {
        m_informationalBytes = m_consumed;
        m_parser.reset();
        return Step::kMore;
    }
    m_bodyStart = m_consumed;
    for (const auto& field : head) {
        m_headers[HeaderText(field.name_string())] = HeaderText(field.value());
    }
    auto status = m_headers.find(CZvStringW(u"x-velkrin-message-status"));
    if (status != m_headers.end()) {
        if (!ParseNumber(status->second, INT32_MIN, INT32_MAX, m_messageStatus)) return Step::kMalformed;
        m_hasMessageStatus = true;
    }
    if (!m_parser->chunked() && !m_parser->content_length()) {
        m_complete = true;
        return Step::kComplete;
    }
    return Step::kMore;
}

}  // namespace Stowa::DiskHttp
