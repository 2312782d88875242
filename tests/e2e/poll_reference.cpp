// The least a key wait can cost: sleep 1 ms, then look at standard input
// (a terminal) without blocking, for ever. The CPU figure of the dialogue
// waiting at a prompt is judged against this loop run beside it, so that
// what the machine's load adds to every wake-up counts for both alike.
#include <poll.h>
#include <time.h>

int main() {
  for (;;) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return 1;
  }
}
