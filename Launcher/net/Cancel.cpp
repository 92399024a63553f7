/*
 * Implements pool membership for tokens and the pool's cancel-all visit.
 */
#include "net/Cancel.h"

namespace _Util {

CCancelObj::CCancelObj(Pool* pool) : pool(pool) {}

CCancelObj::~CCancelObj() {
    unregister();
}

void CCancelObj::enroll() {
    if (pool != nullptr && !enrolled) {
        pool->insert(this);
        enrolled = true;
    }
}

void CCancelObj::unregister() {
    if (enrolled) {
        pool->erase(this);
        enrolled = false;
    }
}

void CCancelObj::Pool::cancelAll() {
    forEach([](CCancelObj* token) {
        // Both flags are set before onCancel so that the interrupted work already reads the token
        // as cancelled by the pool.
        token->cancelledByPool.store(true);
        token->markCanceled();
        token->onCancel();
    });
}

}  // namespace _Util
