// UDP sockets on 127.0.0.1 and the two ways the generator sends: one text
// (with its terminating zero byte, as the protocol wants) or a batch of copies.
#pragma once

#include <netinet/in.h>

#include <cstddef>

namespace bench {

struct udp {
  int fd = -1;
  int port = 0;
};

// A socket bound to 127.0.0.1 on a port of the system's choice, with receive
// and send buffers of `bufferBytes` (as far as the system allows).
bool OpenUdp(udp* u, int bufferBytes);
void CloseUdp(udp* u);

sockaddr_in Loopback(int port);

// The text and one zero byte as one datagram.
bool SendText(const udp& u, int port, const char* text);

// `count` copies of the same datagram, in batches of sendmmsg; the number the
// kernel accepted.
int SendCopies(const udp& u, int port, const char* bytes, size_t length, int count);

// One datagram into `buffer` (zero-terminated, so that a text can be read
// even without its zero byte); its length, or -1 when none came within
// `timeoutMs` (0: do not wait).
int Receive(const udp& u, char* buffer, size_t capacity, int timeoutMs);

}  // namespace bench
