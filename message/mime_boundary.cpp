/*
 * Keeps the boundaries and their parent parts in two parallel vectors used as one stack: every
 * change touches both, and the readers look only at the last entries.
 */
#include "message/mime_boundary.h"

#include <stdexcept>

namespace kvmail {

void TIdMIMEBoundary::Push(std::string_view boundary, int parent_part) {
  FBoundaryList.emplace_back(boundary);
  FParentPartList.push_back(parent_part);
}

void TIdMIMEBoundary::Pop() {
  if (FBoundaryList.empty()) throw std::out_of_range("TIdMIMEBoundary::Pop on an empty stack");
  FBoundaryList.pop_back();
  FParentPartList.pop_back();
}

void TIdMIMEBoundary::Clear() {
  FBoundaryList.clear();
  FParentPartList.clear();
}

const std::string& TIdMIMEBoundary::Boundary() const {
  // Static, so the returned reference stays valid after the call.
  static const std::string kNone;
  return FBoundaryList.empty() ? kNone : FBoundaryList.back();
}

int TIdMIMEBoundary::ParentPart() const {
  return FParentPartList.empty() ? -1 : FParentPartList.back();
}

}  // namespace kvmail
