/*
 * Exercises the HTTP wire code on plain byte strings, without a socket. Requests are built into a
 * MemBuffer and compared whole with the text ExpectedRequest makes. Answers go through Feed, which
 * clears the HttpAnswer and then calls Parse with a longer and longer prefix of the same bytes, as
 * a receive loop would, until the step is no longer kMore or the bytes run out. The tests then
 * read the result, headers, body and consumed count from that answer. Several tables run both byte
 * by byte and in one piece, because the outcome must not depend on how the bytes arrive.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http_wire.h"
#include "request_text.h"

namespace {

using Stowa::DiskHttp::BuildHttpRequest;
using Stowa::DiskHttp::HttpAnswer;
using Stowa::DiskHttp::HttpLimits;
using Stowa::DiskHttp::MemBuffer;
using Stowa::DiskHttp::ParseUrl;
using Step = HttpAnswer::Step;

// Copies by the stored length rather than up to a terminator, so an embedded null or a surplus
// character shows in a comparison.
std::u16string Text(const CZvStringW& s) { return std::u16string(s.GetString(), s.GetLength()); }

TEST(ParseUrl, TakesTheHostAndThePortBehindTheSlashes)
{
    struct Case {
        const char16_t* url;
        const char16_t* host;
        const char16_t* port;
    };
    const Case cases[] = {
        {u"http://disk.example", u"disk.example", u"80"},
        {u"http://Disk.Example:8080", u"disk.example", u"8080"},
        {u"http:// disk.example :", u"disk.example", u"80"},
        {u"http://10.0.0.1:81", u"10.0.0.1", u"81"},
        {u"disk.example:80", u"", u""},
    };
    for (const Case& c : cases) {
        CZvStringW host;
        CZvStringW port;
        ParseUrl(CZvStringW(c.url), host, port);
        EXPECT_EQ(Text(host), c.host) << std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url));
        EXPECT_EQ(Text(port), c.port);
    }
}

TEST(BuildHttpRequest, WritesTheHeadLinesInTheirOrderThenTheBody)
{
    MemBuffer out;
    // The zero in the middle shows that the length of 3 bounds the body, not a terminator.
    const unsigned char body[] = {'a', 0, 'b'};
    // 4000000000 is above 2147483647, so a number that passed through a signed 32-bit int on its
    // way into the head would come out negative.
    ASSERT_TRUE(BuildHttpRequest(out, "disk.example", "s1g", 4000000000u, body, 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), out.Size()),
              server_test::ExpectedRequest("disk.example", "s1g", 4000000000u, std::string("a\0b", 3)));

    // A second build replaces the first.
    ASSERT_TRUE(BuildHttpRequest(out, "h", "", 1, nullptr, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Data()), out.Size()),
              server_test::ExpectedRequest("h", "", 1, ""));
}

TEST(MemBuffer, GrowsByDoublingAndKeepsItsBytes)
{
    MemBuffer buffer;
    ASSERT_TRUE(buffer.MemBufferCreate());
    EXPECT_EQ(buffer.Capacity(), 4096u);
    const std::string chunk(3000, 'x');
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(buffer.MemBufferAddBuffer(chunk.data(), chunk.size()));
    EXPECT_EQ(buffer.Size(), 12000u);
    // Capacity doubles until the bytes fit: 3000 fit in 4096, 6000 need 8192, 9000 need 16384, and
    // 12000 still fit there.
    EXPECT_EQ(buffer.Capacity(), 16384u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size()), std::string(12000, 'x'));
    // A reset drops the contents but keeps the storage, so a reused buffer needs no new growth.
    buffer.MemBufferReset();
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Capacity(), 16384u);
}

// Feeds the bytes as a receive buffer that grows by the given chunk each time.
Step Feed(HttpAnswer& answer, const std::string& bytes, std::size_t chunk, const HttpLimits& limits = {})
{
    answer.Clear();
    Step step = Step::kMore;
    // `have` is the total received so far, not the size of the newest piece, so each Parse call
    // sees the answer from its first byte. With a chunk of 3 and 8 bytes the lengths are 3, 6 and
    // 8. The chunk must be above zero, or `have` would not advance.
    for (std::size_t have = std::min(chunk, bytes.size());; have = std::min(have + chunk, bytes.size())) {
        step = answer.Parse(reinterpret_cast<const unsigned char*>(bytes.data()), have, limits);
        // A final step ends the loop early, so kMore is returned only after all the bytes were
        // offered.
        if (step != Step::kMore || have == bytes.size()) return step;
    }
}

std::string Body(const HttpAnswer& answer)
{
    return std::string(reinterpret_cast<const char*>(answer.Body()), static_cast<std::size_t>(answer.BodyLength()));
}

const std::string kAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: application/octet-stream\r\n"
    "X-Velkrin-Message-Status: 1023\r\n"
    "Content-Length: 5\r\n"
    "\r\n"
    "hello";

TEST(HttpAnswer, ParsesTheSameHeadWhereverTheReceivesSplitIt)
{
    // A chunk of 1 puts a boundary at every position, also between a CR and its LF and inside the
    // number of Content-Length. The largest chunk delivers everything at once.
    for (std::size_t chunk = 1; chunk <= kAnswer.size(); ++chunk) {
        HttpAnswer answer;
        ASSERT_EQ(Feed(answer, kAnswer, chunk), Step::kComplete) << chunk;
        // The status line says 200, yet the result is the number in the service's header.
        EXPECT_EQ(answer.Result(), 1023);
        EXPECT_EQ(Body(answer), "hello");
        EXPECT_EQ(Text(answer.Headers().at(CZvStringW(u"content-type"))), u"application/octet-stream");
    }
}

TEST(HttpAnswer, HoldsEachHeaderTrimmedAndLowerCased)
{
    struct Case {
        std::string line;
        std::u16string name;
        std::u16string value;
    };
    const Case cases[] = {
        {"X-Mixed-Case: VaLuE With Spaces \t", u"x-mixed-case", u"value with spaces"},
        {"Server:nginx/1.22", u"server", u"nginx/1.22"},
        {"X-Empty:", u"x-empty", u""},
        // Text beyond ASCII (UTF-8 from the service) is lower-cased by the case table.
        {"X-Name: \xC3\x84RGER \xE2\x80\x94 OK", u"x-name", u"\u00e4rger \u2014 ok"},
    };
    for (const Case& c : cases) {
        HttpAnswer answer;
        // Without a Content-Length the answer is complete at the end of its head, so these cases
        // need no body.
        const std::string text = "HTTP/1.1 200 OK\r\n" + c.line + "\r\nX-Velkrin-Message-Status: 1\r\n\r\n";
        ASSERT_EQ(Feed(answer, text, text.size()), Step::kComplete) << c.line;
        const auto found = answer.Headers().find(CZvStringW(c.name.c_str()));
        ASSERT_NE(found, answer.Headers().end()) << c.line;
        EXPECT_EQ(Text(found->second), c.value) << c.line;
    }
}

TEST(HttpAnswer, IsIncompleteUntilTheWholeBodyIsIn)
{
    HttpAnswer answer;
    EXPECT_EQ(Feed(answer, kAnswer.substr(0, kAnswer.size() - 1), kAnswer.size()), Step::kMore);
    // Bytes beyond the body do not belong to it.
    EXPECT_EQ(Feed(answer, kAnswer + "HTTP/1.1", kAnswer.size() + 8), Step::kComplete);
    // Consumed marks where this answer ends; the 8 bytes after it are left uncounted.
    EXPECT_EQ(answer.Consumed(), kAnswer.size());
    EXPECT_EQ(Body(answer), "hello");
}

TEST(HttpAnswer, GivesTheResultOfTheStatusLineAndTheServicesHeader)
{
    struct Case {
        std::string head;
        int result;
        std::string body;
    };
    // An HTTP status other than 200 is itself the result, as with 404. Under a 200 the service's
    // header decides: it is read as a signed number with the blanks around it ignored, so "  -7 "
    // gives -7. If it is absent the result is 1000.
    const Case cases[] = {
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n", 404, "abc"},
        {"HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 200\r\nContent-Length: 3\r\n", 200, "abc"},
        {"HTTP/1.1 200 OK\r\nx-velkrin-message-status:  -7 \r\nContent-Length: 3\r\n", -7, "abc"},
        // Without the service's status the answer is malformed, never a success.
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", 1000, "abc"},
        // No Content-Length: complete at the end of the head.
        {"HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 200\r\n", 200, ""},
        // A repeated header replaces the earlier one.
        {"HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 5\r\nX-Velkrin-Message-Status: 9\r\n"
         "Content-Length: 3\r\n",
         9, "abc"},
        // A chunked body is decoded, chunk extensions and trailers passed over.
        {"HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 200\r\nTransfer-Encoding: chunked\r\n",
         200, "abc"},
        // Informational heads before the answer are skipped.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\nX-Velkrin-Message-Status: 1\r\n\r\n"
         "HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 1022\r\nContent-Length: 3\r\n",
         1022, "abc"},
    };
    for (const Case& c : cases) {
        const bool chunked = c.head.find("chunked") != std::string::npos;
        // Each head ends after its last header line, so the "\r\n" added here is the empty line
        // that closes it. The chunked form carries "a" and "bc" in chunks of 1 and 2 bytes, which
        // decode to the "abc" of the table.
        const std::string bytes = c.head + "\r\n" + (chunked ? "1;x=y\r\na\r\n2\r\nbc\r\n0\r\nT: v\r\n\r\n" : c.body);
        for (std::size_t chunk : {std::size_t{1}, bytes.size()}) {
            HttpAnswer answer;
            ASSERT_EQ(Feed(answer, bytes, chunk), Step::kComplete) << c.head;
            EXPECT_EQ(answer.Result(), c.result) << c.head;
            EXPECT_EQ(Body(answer), c.body) << c.head;
            // Counts bytes as they travelled, with informational heads, chunk sizes and trailers
            // included, not the 3 decoded ones.
            EXPECT_EQ(answer.Consumed(), bytes.size()) << c.head;
        }
    }
}

TEST(HttpAnswer, RefusesHeadsItCannotFrame)
{
    // Small limits let short inputs cross them: a Content-Length of 1001 is one byte too many, and
    // so is the chunk size 3e9, which is 1001 in hexadecimal.
    HttpLimits limits;
    limits.maxHeadBytes = 256;
    limits.maxBodyBytes = 1000;
    // Numbers must be plain and in range. "2OO" holds letters, 99999999999999999999 does not fit
    // 64 bits, and 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits.
    const std::string cases[] = {
        // Empty lines before the status line are passed over, as HTTP allows.
        "\r\n\r\nnot a status line\r\n\r\n",
        "HTTP/1.1\r\n\r\n",
        "HTTP/1.1 2OO OK\r\n\r\n",
        "HTTP/1.1 2000 OK\r\n\r\n",
        "ICY 200 OK\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: ok\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 4294967296\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Long: " + std::string(300, 'a') + "\r\n\r\n",
        // A head that never ends is refused once it passes the limit, not held for good.
        "HTTP/1.1 200 OK\r\nX-Long: " + std::string(300, 'a'),
        // So is a run of informational heads: all heads of an answer share the limit.
        [] {
            std::string run;
            // One such head is 25 bytes and well within the limit; 20 of them make 500, past the
            // 256 allowed for all heads together.
            for (int i = 0; i < 20; ++i) run += "HTTP/1.1 100 Continue\r\n\r\n";
            return run + "HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 200\r\nContent-Length: 0\r\n\r\n";
        }(),
        // A chunked body above the limit, decoded or as it travels.
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'b') + "\r\n0\r\n\r\n",
        [] {
            std::string chunks;
            // Each chunk is 6 bytes on the wire for 1 byte of body. 300 of them decode to 300
            // bytes, under the limit, but travel as 1800, over it.
            for (int i = 0; i < 300; ++i) chunks += "1\r\nb\r\n";
            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n";
        }(),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        // Beast's grammar: a status line needs its reason phrase (empty is fine), a header line
        // its ':'.
        "HTTP/1.1 503\r\nContent-Length: 3\r\n\r\nabc",
        "HTTP/1.1 200 OK\r\nX-Velkrin-Message-Status: 5\r\nnoise\r\nContent-Length: 3\r\n\r\nabc",
    };
    for (const std::string& bytes : cases) {
        for (std::size_t chunk : {std::size_t{1}, bytes.size()}) {
            HttpAnswer answer;
            EXPECT_EQ(Feed(answer, bytes, chunk, limits), Step::kMalformed) << ::testing::PrintToString(bytes.substr(0, 60)) << " " << chunk;
        }
    }
}

}  // namespace
