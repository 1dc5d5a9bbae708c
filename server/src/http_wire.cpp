#include "http_wire.h"

#include <cstring>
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

CZvStringW Widen(const unsigned char* chars, std::size_t count)
{
    CZvStringA narrow;
    narrow.SetString(reinterpret_cast<const char*>(chars), static_cast<int>(count));
    CZvStringW wide;
    DiskUtil::MByteToWChar(narrow, wide);
    return wide;
}

const unsigned char* FindLineEnd(const unsigned char* from, const unsigned char* end)
{
    for (const unsigned char* p = from; p + 1 < end; ++p) {
        p = static_cast<const unsigned char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p - 1)));
        if (p == nullptr) return nullptr;
        if (p[1] == '\n') return p;
    }
    return nullptr;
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

void HttpAnswer::ClearHead()
{
    m_headComplete = false;
    m_statusSeen = false;
    m_hasMessageStatus = false;
    m_httpStatus = 0;
    m_messageStatus = 0;
    m_contentLength = 0;
    m_strStatusLine.Empty();
    m_headers.clear();
}

void HttpAnswer::Clear()
{
    ClearHead();
    m_headStart = 0;
    m_headLength = 0;
}

int HttpAnswer::Result() const
{
    if (m_httpStatus != 200) return m_httpStatus;
    return m_hasMessageStatus ? m_messageStatus : 1000;
}

HttpAnswer::Step HttpAnswer::Parse(const unsigned char* buffer, std::size_t length, const HttpLimits& limits)
{
    if (!m_headComplete) {
        const Step step = ParseHttpHead(buffer, length, limits);
        if (step == Step::kMalformed) return step;
        if (!m_headComplete) return Step::kMore;
    }
    return length - m_headLength >= static_cast<std::size_t>(m_contentLength) ? Step::kComplete : Step::kMore;
}

// "HTTP/x.y NNN [reason]": the status must be a three-digit number.
bool HttpAnswer::ParseStatusLine(const unsigned char* line, std::size_t length)
{
    m_strStatusLine = Widen(line, length);
    m_strStatusLine.Trim();
    if (m_strStatusLine.Find(u"HTTP/") != 0) return false;
    const int space = m_strStatusLine.Find(u" ");
    if (space < 0) return false;
    int end = m_strStatusLine.Find(u" ", space + 1);
    if (end < 0) end = m_strStatusLine.GetLength();
    const CZvStringW code = m_strStatusLine.Mid(space + 1, end - space - 1);
    return code.GetLength() == 3 && ParseNumber(code, 100, 999, m_httpStatus);
}

HttpAnswer::Step HttpAnswer::ParseHttpHead(const unsigned char* buffer, std::size_t length, const HttpLimits& limits)
{
    const unsigned char* end = buffer + length;
    while (!m_headComplete) {
        const unsigned char* line = buffer + m_headLength;
        const unsigned char* lineEnd = FindLineEnd(line, end);
        if (lineEnd == nullptr) break;
        const std::size_t lineLength = static_cast<std::size_t>(lineEnd - line);
        m_headLength += lineLength + 2;
        if (m_headLength - m_headStart > limits.maxHeadBytes) return Step::kMalformed;
        if (!m_statusSeen) {
            m_statusSeen = true;
            if (!ParseStatusLine(line, lineLength)) return Step::kMalformed;
        } else if (lineLength == 0) {
            const Step step = OnHeadEnd(limits);
            if (step != Step::kMore) return step;
        } else {
            // A line without ':' names no header and is passed over.
            const void* colon = std::memchr(line, ':', lineLength);
            if (colon == nullptr) continue;
            const std::size_t nameLength = static_cast<std::size_t>(static_cast<const unsigned char*>(colon) - line);
            CZvStringW name = Widen(line, nameLength);
            CZvStringW value = Widen(line + nameLength + 1, lineLength - nameLength - 1);
            name.Trim();
            name.MakeLower();
            value.Trim();
            value.MakeLower();
            m_headers[name] = value;
        }
    }
    if (!m_headComplete && length - m_headStart > limits.maxHeadBytes) return Step::kMalformed;
    return Step::kMore;
}

// An informational head is dropped and the next one parsed from where it ended; the final
// head fixes the body's length and the service's status.
HttpAnswer::Step HttpAnswer::OnHeadEnd(const HttpLimits& limits)
{
    if (m_httpStatus < 200) {
        ClearHead();
        m_headStart = m_headLength;
        return Step::kMore;
    }
    m_headComplete = true;
    auto length = m_headers.find(CZvStringW(u"content-length"));
    if (length != m_headers.end() && !ParseNumber(length->second, 0, limits.maxBodyBytes, m_contentLength)) {
        return Step::kMalformed;
    }
    auto status = m_headers.find(CZvStringW(u"x-velkrin-message-status"));
    if (status != m_headers.end()) {
        if (!ParseNumber(status->second, INT32_MIN, INT32_MAX, m_messageStatus)) return Step::kMalformed;
        m_hasMessageStatus = true;
    }
    return Step::kMore;
}

}  // namespace Stowa::DiskHttp
