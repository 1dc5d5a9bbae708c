// The request text as the service reads it, written out line by line apart from the client's
// own code, for the tests that check what the client sends.
#pragma once

#include <string>

namespace server_test {

inline std::string ExpectedRequest(const std::string& host, const std::string& signature, unsigned long uin,
                                   const std::string& body)
{
    const std::string length = std::to_string(body.size());
    return "POST / HTTP/1.1\r\n"
           "Accept: */*\r\n"
           "Accept-Language: zh-cn\r\n"
           "Accept-Encoding: gzip, deflate\r\n"
           "User-Agent: Vemi_Folder_Client\r\n"
           "Host: " +
           host +
           "\r\n"
           "Content-Type: applation/octet-stream;\r\n"
           "Content-Transfe-Encoding: BINARY\r\n"
           "Content-Length: " +
           length +
           "\r\n"
           "Connection: Keep-Alive\r\n"
           "Cache-Control: no-cache\r\n"
           "X-Velkrin-Message-Signature: " +
           signature +
           "\r\n"
           "X-Velkrin-Vemi-Main-Version: 1\r\n"
           "X-Velkrin-Vemi-Sub-Version: 1\r\n"
           "X-Velkrin-Message-From: " +
           std::to_string(uin) +
           "\r\n"
           "X-Velkrin-Message-ET: 0\r\n"
           "X-Velkrin-Message-Request-Length: " +
           length + "\r\n\r\n" + body;
}

}  // namespace server_test
