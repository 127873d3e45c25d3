// The XML store library: QuireBase <- LinkDLL <- BinaryFile <- QuireXML.
#pragma once

#include "xmlstore/binary_file.h"
#include "xmlstore/link_dll.h"
#include "xmlstore/notice.h"
#include "xmlstore/quire_base.h"
#include "xmlstore/quire_xml.h"

namespace xmlstore {
// The XML store library's version, as the program checks its accessories.
constexpr const char* kQuiresVersion = "1.04b";
}  // namespace xmlstore
