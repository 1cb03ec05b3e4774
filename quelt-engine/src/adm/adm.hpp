// The ADM engine: the metadata chunks of an ADM BWF master, its `chna` table and its ADM XML
// model (ITU-R BS.2076).
#pragma once

#include "adm/axml.hpp"
#include "adm/chunks.hpp"
