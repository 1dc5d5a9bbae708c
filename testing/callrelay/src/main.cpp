// callrelay: the loopback relay as a program, to join two "chathost call" processes by hand.
// Prints its port; then reads commands from standard input: "cap <kbit/s>" (0 lifts the cap),
// "drop <n>" (every n-th data frame, 0 none), "delay <ms>" (0 none), "quit".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "testing/call_relay.h"

int main()
{
    vemi::testing::CallRelay relay;
    if (relay.Port() == 0) {
        std::fprintf(stderr, "callrelay: no loopback port\n");
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>(relay.Port()));
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        unsigned value = 0;
        words >> command >> value;
        if (command == "quit") break;
        if (command == "cap") relay.CapBandwidth(value);
        else if (command == "drop") relay.DropEveryNth(value);
        else if (command == "delay") relay.Delay(value);
        else std::fprintf(stderr, "callrelay: cap <kbit/s> | drop <n> | delay <ms> | quit\n");
        std::printf("dropped %u\n", relay.DroppedFrames());
        std::fflush(stdout);
    }
    return 0;
}
