// xdelta3's FGK secondary: adaptive Huffman coding after Knuth's
// "Dynamic Huffman Coding" (J. Algorithms 6, 1985), one tree per section
// kind that keeps learning across windows. A byte seen for the first time
// is coded as the path to the list of unseen bytes followed by its index
// in that list, in as many bits as the list's length needs. The tree must
// change exactly as the encoder's did, so every step below follows the
// order xdelta3's coder takes.
//
// xdelta3 calls its FGK coder a demonstration: with small windows, where
// it leaves some sections uncompressed, its encoder writes sections that
// its own decoder refuses. This decoder refuses them too.
#include <array>
#include <cstdint>

#include "patch/patchinput.h"
#include "patch/secondary.h"

namespace repack {
namespace {

class FgkDecoder : public SecondaryDecoder {
 public:
  FgkDecoder();
  void decode(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) override;

 private:
  static constexpr int kAlphabet = 256;
  static constexpr int kNodes = 2 * kAlphabet - 1;
  static constexpr int kBlocks = 2 * kNodes;
  static constexpr int kNone = -1;

  // A leaf (the first kAlphabet) or an inner node. `left` and `right` are
  // the neighbours in the order of weights; a block is the run of nodes
  // of one weight, led by its rightmost. Unseen leaves form a list through
  // leftChild and rightChild, its head standing in the tree for them all.
  struct Node {
    std::uint64_t weight = 0;
    int parent = kNone, leftChild = kNone, rightChild = kNone;
    int left = kNone, right = kNone;
    int block = kNone;
  };

  Node& node(int index);
  int& leaderOf(int block);
  bool takeBit(unsigned bit);  // true once a whole symbol's bits are in
  int symbolTaken();
  void countRemainingUnseen();
  int nthUnseen(unsigned index);
  void update(int symbol);
  int firstSight(int symbol);
  void dropUnseen(int symbol);
  void moveRight(int forward);
  void promote(int index);
  int makeBlock(int leader);
  void freeBlock(int block);
  unsigned indexBits() const { return unseenRemainder_ == 0 ? unseenExponent_ : unseenExponent_ + 1; }

  std::array<Node, kNodes> nodes_;
  std::array<int, kBlocks> blockLeader_;
  std::array<int, kBlocks> nextFreeBlock_;
  int freeBlock_ = 0;
  int root_ = 0, position_ = 0, nextInner_ = kAlphabet, unseen_ = 0;
  // unseenCount_ = 2^unseenExponent_ + unseenRemainder_
  unsigned unseenCount_ = kAlphabet + 2, unseenExponent_ = 0, unseenRemainder_ = 0;
  std::array<std::uint8_t, 32> indexBits_{};
  unsigned indexDepth_ = 0;
};

FgkDecoder::FgkDecoder() {
  countRemainingUnseen();
  countRemainingUnseen();
  for (int b = 0; b < kBlocks; ++b) nextFreeBlock_[b] = b + 1 < kBlocks ? b + 1 : kNone;
  for (int i = 0; i < kAlphabet; ++i) {
    nodes_[i].rightChild = i + 1 < kAlphabet ? i + 1 : kNone;
    nodes_[i].leftChild = i >= 1 ? i - 1 : kNone;
  }
}

FgkDecoder::Node& FgkDecoder::node(int index) {
  if (index < 0 || index >= kNodes) throw PatchDamage("an FGK section does not decode");
  return nodes_[index];
}

int& FgkDecoder::leaderOf(int block) {
  if (block < 0 || block >= kBlocks) throw PatchDamage("an FGK section does not decode");
  return blockLeader_[block];
}

void FgkDecoder::decode(const std::uint8_t* in, std::size_t inLength, std::uint8_t* out, std::size_t outLength) {
  BitReader bits(in, in + inLength);
  for (std::size_t i = 0; i < outLength; ++i) {
    while (!takeBit(bits.bit())) {
    }
    out[i] = static_cast<std::uint8_t>(symbolTaken());
  }
  if (bits.inputLeft()) throw PatchDamage("an FGK section holds more than its bytes");
}

void FgkDecoder::countRemainingUnseen() {
  unsigned count = --unseenCount_;
  unseenExponent_ = 0;
  while (count > 1) {
    ++unseenExponent_;
    count >>= 1;
  }
  unseenRemainder_ = unseenCount_ - (1u << unseenExponent_);
}

bool FgkDecoder::takeBit(unsigned bit) {
  if (node(position_).weight == 0) {
    if (indexDepth_ >= indexBits_.size()) throw PatchDamage("an FGK section does not decode");
    indexBits_[indexDepth_++] = static_cast<std::uint8_t>(bit);
    return indexDepth_ >= indexBits();
  }
  position_ = bit ? node(position_).rightChild : node(position_).leftChild;
  const Node& at = node(position_);
  if (at.leftChild != kNone) return false;
  return at.weight != 0 || unseenCount_ == 1;
}

int FgkDecoder::symbolTaken() {
  int symbol = position_;
  if (node(position_).weight == 0) {
    unsigned index = 0;
    for (unsigned i = 0; i < indexDepth_; ++i) index = index << 1 | indexBits_[i];
    symbol = nthUnseen(index);
  }
  if (symbol >= kAlphabet) throw PatchDamage("an FGK section does not decode");
  indexDepth_ = 0;
  update(symbol);
  position_ = root_;
  return symbol;
}

int FgkDecoder::nthUnseen(unsigned index) {
  int at = unseen_;
  for (; index != 0 && node(at).rightChild != kNone; --index) at = node(at).rightChild;
  return at;
}

void FgkDecoder::update(int symbol) {
  int raise = node(symbol).weight == 0 ? firstSight(symbol) : symbol;
  while (raise != root_) {
    moveRight(raise);
    promote(raise);
    node(raise).weight += 1;
    raise = node(raise).parent;
  }
  node(root_).weight += 1;
}

// Takes an unseen leaf out of the list: a new inner node takes the list
// head's place, with the list on its left and the leaf on its right.
int FgkDecoder::firstSight(int symbol) {
  Node& leaf = node(symbol);
  if (unseenCount_ == 1) {
    leaf.rightChild = kNone;
    const Node& next = node(leaf.right);
    leaf.block = next.weight == 1 ? next.block : makeBlock(symbol);
    unseen_ = kNone;
    return symbol;
  }
  const int head = unseen_;
  if (nextInner_ >= kNodes) throw PatchDamage("an FGK section does not decode");
  const int inner = nextInner_++;
  Node& fresh = node(inner);
  fresh.parent = node(head).parent;
  fresh.right = node(head).right;
  fresh.weight = 0;
  fresh.rightChild = symbol;
  fresh.left = symbol;
  if (head == root_) {
    root_ = inner;
    leaf.block = makeBlock(symbol);
    fresh.block = makeBlock(inner);
  } else {
    node(fresh.right).left = inner;
    Node& parent = node(node(head).parent);
    (parent.rightChild == head ? parent.rightChild : parent.leftChild) = inner;
    const Node& next = node(fresh.right);
    fresh.block = next.weight == 1 ? next.block : makeBlock(inner);
    leaf.block = fresh.block;
  }
  dropUnseen(symbol);
  fresh.leftChild = unseen_;
  leaf.right = inner;
  leaf.left = unseen_;
  leaf.parent = inner;
  leaf.leftChild = kNone;
  leaf.rightChild = kNone;
  node(unseen_).parent = inner;
  node(unseen_).right = symbol;
  return symbol;
}

void FgkDecoder::dropUnseen(int symbol) {
  if (unseenCount_ == 1) return;
  countRemainingUnseen();
  Node& leaf = node(symbol);
  if (leaf.leftChild == kNone) {
    unseen_ = node(unseen_).rightChild;
    node(unseen_).leftChild = kNone;
  } else if (leaf.rightChild == kNone) {
    node(leaf.leftChild).rightChild = kNone;
  } else {
    node(leaf.rightChild).leftChild = leaf.leftChild;
    node(leaf.leftChild).rightChild = leaf.rightChild;
  }
}

// Swaps a node with the leader of its block, in the order of weights and
// in the tree, so that it leads the block before its weight grows.
void FgkDecoder::moveRight(int forward) {
  Node& fwd = node(forward);
  const int backward = leaderOf(fwd.block);
  if (forward == backward || fwd.parent == backward || fwd.weight == 0) return;
  Node& back = node(backward);
  node(back.right).left = forward;
  if (fwd.left != kNone) node(fwd.left).right = backward;
  int between = fwd.right;
  fwd.right = back.right;
  if (between == backward) {
    back.right = forward;
  } else {
    node(between).left = backward;
    back.right = between;
  }
  between = back.left;
  back.left = fwd.left;
  if (between == forward) {
    fwd.left = backward;
  } else {
    node(between).right = forward;
    fwd.left = between;
  }
  Node& fwdParent = node(fwd.parent);
  int& fwdLink = fwdParent.rightChild == forward ? fwdParent.rightChild : fwdParent.leftChild;
  Node& backParent = node(back.parent);
  int& backLink = backParent.rightChild == backward ? backParent.rightChild : backParent.leftChild;
  std::swap(fwd.parent, back.parent);
  std::swap(fwdLink, backLink);
  leaderOf(fwd.block) = forward;
}

// Moves a block's leader, whose weight is about to grow by one, into the
// block of that weight (or a new one).
void FgkDecoder::promote(int index) {
  Node& at = node(index);
  if (at.weight == 0) return;
  const int rightIndex = at.right, leftIndex = at.left;
  const int block = at.block;
  // Whether the right neighbour's block has the weight this node grows to.
  const auto joinsRight = [&] { return rightIndex != root_ && at.weight + 1 == node(rightIndex).weight; };
  if (leftIndex == at.rightChild && at.leftChild != kNone && node(at.leftChild).weight == 0) {
    // The parent of the unseen list, whose right child has just grown to its weight.
    if (joinsRight()) {
      freeBlock(block);
      at.block = node(rightIndex).block;
      node(leftIndex).block = at.block;
    }
    return;
  }
  if (leftIndex == unseen_) return;
  if (node(leftIndex).block == block) {
    leaderOf(block) = leftIndex;
  } else {
    freeBlock(block);
  }
  at.block = joinsRight() ? node(rightIndex).block : makeBlock(index);
}

int FgkDecoder::makeBlock(int leader) {
  const int block = freeBlock_;
  if (block == kNone) throw PatchDamage("an FGK section does not decode");
  freeBlock_ = nextFreeBlock_[block];
  blockLeader_[block] = leader;
  return block;
}

void FgkDecoder::freeBlock(int block) {
  if (block < 0 || block >= kBlocks) throw PatchDamage("an FGK section does not decode");
  nextFreeBlock_[block] = freeBlock_;
  freeBlock_ = block;
}

}  // namespace

std::unique_ptr<SecondaryDecoder> makeFgkDecoder() { return std::make_unique<FgkDecoder>(); }

}  // namespace repack
