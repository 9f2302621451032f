// peg::Any, the engine's semantic value: values in place or boxed, moved
// without loss, destroyed once, and read back only as their own type.
#include <gtest/gtest.h>

#include <any>
#include <array>
#include <memory>
#include <string>
#include <utility>

#include "peg/any.hpp"

namespace {

// Counts its live instances, so that a lost or doubled destruction shows.
template <size_t Size>
struct Counted {
  static inline int live = 0;
  std::array<char, Size> payload{};
  std::string text;
  explicit Counted(std::string t) : text(std::move(t)) { ++live; }
  Counted(Counted&& other) noexcept : payload(other.payload), text(std::move(other.text)) {
    ++live;
  }
  Counted(const Counted&) = delete;
  ~Counted() { --live; }
};
using Small = Counted<8>;    // held in place
using Large = Counted<200>;  // held in a box

template <typename T>
void moves_and_destroys_once() {
  {
    peg::Any first = T("held");
    EXPECT_EQ(T::live, 1);
    peg::Any second = std::move(first);
    EXPECT_FALSE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(peg::any_cast<T&>(second).text, "held");
    peg::Any third;
    third = std::move(second);
    EXPECT_EQ(peg::any_cast<T&>(third).text, "held");
    third = T("replaced");  // the old value goes, the new one stays
    EXPECT_EQ(T::live, 1);
    EXPECT_EQ(peg::any_cast<const T&>(std::as_const(third)).text, "replaced");
    EXPECT_FALSE(third.copyable());
  }
  EXPECT_EQ(T::live, 0);
}

TEST(PegAny, InPlaceAndBoxedValuesMoveAndAreDestroyedOnce) {
  moves_and_destroys_once<Small>();
  moves_and_destroys_once<Large>();
}

TEST(PegAny, TypedAccessChecksTheType) {
  peg::Any number = 42;
  EXPECT_EQ(peg::any_cast<int>(number), 42);
  EXPECT_NE(peg::any_cast<int>(&number), nullptr);
  EXPECT_EQ(peg::any_cast<long>(&number), nullptr);
  EXPECT_THROW(peg::any_cast<long>(number), std::bad_any_cast);
  EXPECT_THROW(peg::any_cast<std::string&>(number), std::bad_any_cast);
  peg::Any empty;
  EXPECT_EQ(peg::any_cast<int>(&empty), nullptr);
  EXPECT_THROW(peg::any_cast<int>(empty), std::bad_any_cast);
  // The value form of a shared pointer moves out of an rvalue.
  peg::Any shared = std::make_shared<int>(7);
  auto taken = peg::any_cast<std::shared_ptr<int>>(std::move(shared));
  EXPECT_EQ(*taken, 7);
  EXPECT_EQ(peg::any_cast<std::shared_ptr<int>&>(shared), nullptr);
}

TEST(PegAny, OnlyEmptyAndTriviallyCopyableValuesAreCopied) {
  peg::Any number = 2.5;
  ASSERT_TRUE(number.copyable());
  peg::Any copy = std::string("overwritten");
  number.copy_to(copy);
  EXPECT_EQ(peg::any_cast<double>(copy), 2.5);
  EXPECT_EQ(peg::any_cast<double>(number), 2.5);
  peg::Any empty;
  EXPECT_TRUE(empty.copyable());
  empty.copy_to(copy);
  EXPECT_FALSE(copy.has_value());
  EXPECT_FALSE(peg::Any(std::string("text")).copyable());
}

}  // namespace
