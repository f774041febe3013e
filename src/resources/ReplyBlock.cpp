/*
 * Keeps a reply block's bytes in a memory file when the size is in the file range and a descriptor
 * is granted, otherwise on the heap. data_ and size_ point at whichever holds them.
 */
#include "resources/ReplyBlock.h"

#include "platform/DescriptorBudget.h"

namespace kesh {

TReplyData::TReplyData(TReplyBytes&& bytes) {
  if (bytes.size() >= kMinFileBytes && bytes.size() <= kMaxFileBytes && HoldReplyFileDescriptor()) {
    file_ = TMemoryFile::Make(bytes.data(), bytes.size());
    if (file_) {
      data_ = file_->Data();
      size_ = file_->Size();
      TReplyBytes().swap(bytes);  // the heap copy goes now, not when the caller's scope ends
      return;
    }
    // No file uses the descriptor taken above, so it goes back before the heap fallback.
    ReleaseReplyFileDescriptor();
  }
  heap_ = std::move(bytes);
  data_ = heap_.data();
  size_ = heap_.size();
}

TReplyData::~TReplyData() {
  if (file_) {
    file_.reset();
    ReleaseReplyFileDescriptor();
  }
}

int TReplyData::FileDescriptor() const { return file_ ? file_->Descriptor() : -1; }

}  // namespace kesh
