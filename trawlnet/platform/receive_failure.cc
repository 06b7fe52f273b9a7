#include "platform/receive_failure.h"

#include <cerrno>

namespace trawlnet {

receive_failure judge_receive_failure(socket_system system, int error) {
    if (system == socket_system::windows) {
        if (error == wsa_error::message_size) return receive_failure::oversized;
        if (error == wsa_error::would_block || error == wsa_error::interrupted ||
            error == wsa_error::connection_reset || error == wsa_error::network_reset)
            return receive_failure::ride_out;
        return receive_failure::lasting;
    }
    if (error == EMSGSIZE) return receive_failure::oversized;
    // EWOULDBLOCK is EAGAIN on Linux, not on every system.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNREFUSED)
        return receive_failure::ride_out;
    return receive_failure::lasting;
}

bool wait_failure_rides_out(socket_system system, int error) {
    return error == (system == socket_system::windows ? wsa_error::interrupted : EINTR);
}

}  // namespace trawlnet
