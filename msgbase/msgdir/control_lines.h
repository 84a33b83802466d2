// The control lines that carry what the *.MSG header has no room for: zones in
// INTL, points in TOPT and FMPT. Written only into net mail; read from every
// message.
#pragma once

#include <string>
#include <string_view>

#include "support/fido_address.h"

namespace hnote {

std::string IntlLine(const FidoAddress& dest, const FidoAddress& orig);  // with the ^A
std::string ToptLine(uint16_t point);
std::string FmptLine(uint16_t point);

// The text after a leading LF and then a leading ^A. False when no ^A opens the
// line: body text that happens to begin with a keyword is not a control line.
bool StripControlLead(std::string_view line, std::string_view* rest);

// "INTL dest orig": the zones of both addresses (0 where a number is missing or
// invalid). Nets and nodes stay those of the header.
void ApplyIntlLine(std::string_view text, FidoAddress& dest, FidoAddress& orig);
// "TOPT n" / "FMPT n": the destination or origin point, when n is a valid number.
void ApplyPointLine(std::string_view text, FidoAddress& dest, FidoAddress& orig);

}  // namespace hnote
