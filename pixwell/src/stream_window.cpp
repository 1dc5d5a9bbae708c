/*
 * Forwards every stream call to the inner stream, shifting positions by base_. The static
 * functions find their window through the user pointer that the constructor puts in ops_. The
 * window keeps no position of its own, so moving the inner stream moves it too, and reads and
 * writes first make sure the position is not before the base.
 */
#include "stream_window.h"

#include <climits>

namespace Pewmar::Image {

StreamWindow::StreamWindow(pwStreamOps* inner, int base)
    : ops_{&Read, &Write, &Tell, &Seek, &Flush, this}, inner_(inner), base_(base)
{
}

void StreamWindow::EnterWindow()
{
    if (inner_->tell(inner_->user) < base_) inner_->seek(inner_->user, base_, 0);
}

int StreamWindow::Read(void* user, void* buffer, int length)
{
    auto* self = static_cast<StreamWindow*>(user);
    self->EnterWindow();
    return self->inner_->read(self->inner_->user, buffer, length);
}

int StreamWindow::Write(void* user, const void* buffer, int length)
{
    auto* self = static_cast<StreamWindow*>(user);
    self->EnterWindow();
    return self->inner_->write(self->inner_->user, buffer, length);
}

int StreamWindow::Tell(void* user)
{
    auto* self = static_cast<StreamWindow*>(user);
    return self->inner_->tell(self->inner_->user) - self->base_;
}

int StreamWindow::Seek(void* user, int offset, int origin)
{
    auto* self = static_cast<StreamWindow*>(user);
    pwStreamOps* inner = self->inner_;
    // Absolute offsets move with the base, so 8 in a window at 36 becomes 44; other origins pass
    // unchanged.
    if (origin == 0) {
        // Kept in range: the sum of two ints may not fit one.
        long long target = static_cast<long long>(offset) + self->base_;
        offset = target > INT_MAX ? INT_MAX : static_cast<int>(target);
    }
    int result = inner->seek(inner->user, offset, origin);
    // A relative seek can land before the base; this brings it back to position 0.
    self->EnterWindow();
    return result;
}

int StreamWindow::Flush(void* user)
{
    auto* self = static_cast<StreamWindow*>(user);
    if (self->inner_->flush == nullptr) return 0;
    return self->inner_->flush(self->inner_->user);
}

}  // namespace Pewmar::Image
