// Our own reading of a PAK (ARC-format) archive's headers: each member's
// name, size and CRC, for the check after an update.
#pragma once

#include <vector>

#include "formats/stored_members.h"

std::string ReadPakMembers(int fd, std::vector<StoredMember>& members);
// The CRC that ARC stores: CRC-16, reflected, polynomial 0x8005.
uint32_t PakCrc(uint32_t crc, const unsigned char* bytes, size_t size);
