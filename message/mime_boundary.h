// TIdMIMEBoundary: the stack of the MIME boundaries that are open while a
// multipart body is read, each with the index in MessageParts of the part that
// opened it (-1 for the message itself). Header processing pushes the
// message's own boundary; the MIME decoder pushes and pops the nested ones.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kvmail {

class TIdMIMEBoundary {
 public:
  void Push(std::string_view boundary, int parent_part);
  // Removes the top entry. Popping an empty stack is the caller's error and
  // raises std::out_of_range.
  void Pop();
  void Clear();
  int Count() const { return static_cast<int>(FBoundaryList.size()); }

  // The top boundary; empty when the stack is empty.
  const std::string& Boundary() const;
  // The part that opened the top boundary; -1 when the stack is empty.
  int ParentPart() const;

 private:
  // The top is the last entry, so pushing and popping move nothing. The two
  // lists always have the same length.
  std::vector<std::string> FBoundaryList;
  std::vector<int> FParentPartList;
};

}  // namespace kvmail
