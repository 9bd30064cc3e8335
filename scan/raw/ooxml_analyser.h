// The helpers of ooxml_analyser.cpp that other analysers and the tests use.
#pragma once
#include <cstdint>

#include "scan/raw_analyser.h"

// Does the sector start an Office Open XML document (its first ZIP member the
// content types or a relationships part)?
bool IsOfficeOpenXmlStart(const uint8_t* sector);
