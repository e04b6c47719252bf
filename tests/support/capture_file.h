// Datagrams the in-process transport carried, written as a capture file of UDP on loopback and decoded
// by tshark as NCP, so that a protocol analyzer none of us wrote judges the bytes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/requester/transport.h"

namespace dstest {

// The client stands on 127.0.0.1:40000, each server on its own address and port.
void writePcap(const std::filesystem::path& file, const std::vector<platform::requester::CapturedDatagram>& capture);

bool tsharkInstalled();

// tshark's verbose text of the capture, NCP on the given UDP port, fragmented directory messages
// reassembled; the file is kept when DSPASS_KEEP_CAPTURE is set.
std::string tsharkDecode(const std::vector<platform::requester::CapturedDatagram>& capture, uint16_t port,
                         const std::string& name);

}  // namespace dstest
