// A stream over another stream whose position 0 is the inner stream's position `base`: the image
// inside a container reads and writes through one, so its codec sees a stream of its own.
#pragma once

#include "pixwell/pixwell.h"

namespace Pewmar::Image {

class StreamWindow {
public:
    StreamWindow(pwStreamOps* inner, int base);
    StreamWindow(const StreamWindow&) = delete;
    StreamWindow& operator=(const StreamWindow&) = delete;

    pwStreamOps* ops() { return &ops_; }

private:
    static int Read(void* user, void* buffer, int length);
    static int Write(void* user, const void* buffer, int length);
    static int Tell(void* user);
    static int Seek(void* user, int offset, int origin);
    static int Flush(void* user);

    // Reads and writes never start before the window.
    void EnterWindow();

    pwStreamOps ops_;
    pwStreamOps* inner_;
    int base_;
};

}  // namespace Pewmar::Image
