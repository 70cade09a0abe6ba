/*
 * Hands out the one queue of the process, created on first use and never deleted, so it stays
 * usable while static objects are destroyed at exit.
 */
#include "ClientAPISDK/UnauthorizedRequestsQueue.h"

namespace clientapi {

UnauthorizedRequestsQueue& UnauthorizedRequestsQueue::shared() {
    static UnauthorizedRequestsQueue* queue = new UnauthorizedRequestsQueue();
    return *queue;
}

} // namespace clientapi
