// Our own reading of an ARJ archive's headers: each member's name, size and
// CRC, for the check after an update.
#pragma once

#include <vector>

#include "formats/stored_members.h"

std::string ReadArjMembers(int fd, std::vector<StoredMember>& members);
// The CRC that ARJ stores: CRC-32.
uint32_t ArjCrc(uint32_t crc, const unsigned char* bytes, size_t size);
