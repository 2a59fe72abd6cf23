// The program's 16 × 16 icon (with a 32 × 32 form for dense screens), drawn in
// code so that no image file has to travel with the program.
#pragma once

#include <QIcon>

namespace kvmail {

QIcon KalVintMailIcon();

}  // namespace kvmail
