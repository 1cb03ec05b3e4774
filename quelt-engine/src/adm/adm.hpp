// The ADM engine: the metadata chunks of an ADM BWF master, its `chna` table, its ADM XML
// model (ITU-R BS.2076) and the 7.1.4 render plan built from them.
#pragma once

#include "adm/axml.hpp"
#include "adm/chunks.hpp"
#include "adm/render_plan.hpp"
#include "adm/routing.hpp"
#include "adm/schedule.hpp"
