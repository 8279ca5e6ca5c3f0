/*
 * Reads a client's datagrams as checked texts and gives its loopback address in SDL_net's form.
 */
#include "udpclient.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

std::vector<std::string> udpclient::Texts(int quietMs, bool keepPings) const {
  std::vector<std::string> texts;
  std::string bytes;
  // The quiet time starts anew after each datagram, even a ping that is left out.
  while (ReceiveRaw(&bytes, quietMs)) {
    EXPECT_TRUE(IsOneText(bytes)) << "datagram is not one text and one zero byte: " << bytes;
    std::string text = TextOf(bytes);
    if (keepPings || !IsPing(text)) texts.push_back(text);
  }
  return texts;
}

IPaddress udpclient::Address() const { return AddressOf(INADDR_LOOPBACK, static_cast<Uint16>(Port())); }
