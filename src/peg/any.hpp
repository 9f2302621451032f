// peg::Any, the engine's semantic value: holds one value of any movable type,
// the small ones in place, and is read back through peg::any_cast.
#pragma once

#include <any>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace peg {

// PERF NOTES: every rule match of a parse with actions makes one value, so a
// value must cost no allocation in the common case. std::any boxes anything
// larger than a pointer (a std::string, a shared_ptr) on the heap; this type
// keeps values of up to `inline_size` bytes inside itself, which covers what
// the document grammar's actions return (a slot of 64 bytes: a list of
// millions of elements holds them all on the value stack at once), and its
// operations for a type are
// one static table whose address also identifies the type. Values that are
// trivially copyable move by a plain copy of the buffer and need no destroy.
class Any {
 public:
  static constexpr std::size_t inline_size = 56;

  Any() noexcept = default;

  template <typename T, typename D = std::decay_t<T>,
            typename = std::enable_if_t<!std::is_same_v<D, Any>>>
  Any(T&& value) {  // NOLINT: implicit, as std::any's
    if constexpr (stored_inline<D>()) {
      ::new (static_cast<void*>(buffer_)) D(std::forward<T>(value));
    } else {
      *reinterpret_cast<D**>(buffer_) = new D(std::forward<T>(value));
    }
    ops_ = &ops_of<D>;
  }

  Any(Any&& other) noexcept { other.move_into(*this); }
  Any& operator=(Any&& other) noexcept {
    if (this != &other) {
      reset();
      other.move_into(*this);
    }
    return *this;
  }
  Any(const Any&) = delete;
  Any& operator=(const Any&) = delete;
  ~Any() { reset(); }

  bool has_value() const noexcept { return ops_ != nullptr; }

  // What identifies the type held (null when empty): type_of<T>() when it
  // is a T.
  const void* type() const noexcept { return ops_; }
  template <typename T>
  static const void* type_of() noexcept {
    return &ops_of<T>;
  }

  void reset() noexcept {
    if (ops_ == nullptr) return;  // most slots the replay drops were taken
    if (ops_->destroy != nullptr) ops_->destroy(buffer_);
    ops_ = nullptr;
  }

  // Holds the value `make()` returns, made in place (no move); the Any must
  // be empty.
  template <typename Make>
  void make_in_place(Make&& make) {
    using D = std::decay_t<decltype(make())>;
    if constexpr (std::is_same_v<D, Any>) {
      ::new (static_cast<void*>(this)) Any(make());  // empty: nothing to destroy
    } else if constexpr (stored_inline<D>()) {
      ::new (static_cast<void*>(buffer_)) D(make());
      ops_ = &ops_of<D>;
    } else {
      *reinterpret_cast<D**>(buffer_) = new D(make());
      ops_ = &ops_of<D>;
    }
  }

  // Moves the held T out and leaves this empty; throws std::bad_any_cast
  // when it holds no T. PERF NOTES: the moved-from value is destroyed here,
  // by a destructor the compiler sees, so the slot it leaves needs no
  // destroy call through the table when the replay drops it.
  template <typename T>
  T take() {
    T* held = get_if<T>();
    if (held == nullptr) throw std::bad_any_cast();
    T value(std::move(*held));
    if constexpr (stored_inline<T>()) {
      held->~T();
    } else {
      delete held;
    }
    ops_ = nullptr;
    return value;
  }

  // Empties this Any, which holds a T that was moved from, without T's
  // destructor. PERF NOTES: only for a T whose moved-from state owns nothing
  // (null pointers, empty strings in their own bytes), which the caller
  // vouches for: the destructor would dispatch on the value's kind only to
  // free nothing. Holding anything else, the Any is reset as usual.
  template <typename T>
  void drop_moved_from() noexcept {
    static_assert(stored_inline<T>());
    if (ops_ == &ops_of<T>) {
      ops_ = nullptr;
    } else {
      reset();
    }
  }

  // Whether copy_to can make an equal, independent copy: empty, or a
  // trivially copyable value.
  bool copyable() const noexcept { return ops_ == nullptr || ops_->trivial; }
  // Copies a copyable value into `to`.
  void copy_to(Any& to) const noexcept {
    to.reset();
    std::memcpy(to.buffer_, buffer_, inline_size);
    to.ops_ = ops_;
  }

  // The held value if it is a T, else null.
  template <typename T>
  T* get_if() noexcept {
    if (ops_ != &ops_of<T>) return nullptr;
    if constexpr (stored_inline<T>()) {
      return std::launder(reinterpret_cast<T*>(buffer_));
    } else {
      return *reinterpret_cast<T**>(buffer_);
    }
  }
  template <typename T>
  const T* get_if() const noexcept {
    return const_cast<Any*>(this)->get_if<T>();
  }

 private:
  struct Ops {
    void (*move)(unsigned char* from, unsigned char* to);  // null: copy the buffer
    void (*destroy)(unsigned char* buffer);                // null: nothing to do
    bool trivial;
  };

  template <typename T>
  static constexpr bool stored_inline() {
    return sizeof(T) <= inline_size && alignof(T) <= alignof(std::max_align_t) &&
           std::is_nothrow_move_constructible_v<T>;
  }
  template <typename T>
  static constexpr bool trivial() {
    return stored_inline<T>() && std::is_trivially_copyable_v<T>;
  }

  template <typename T>
  static void move_inline(unsigned char* from, unsigned char* to) {
    T* source = std::launder(reinterpret_cast<T*>(from));
    ::new (static_cast<void*>(to)) T(std::move(*source));
    source->~T();
  }
  template <typename T>
  static void destroy_inline(unsigned char* buffer) {
    std::launder(reinterpret_cast<T*>(buffer))->~T();
  }
  template <typename T>
  static void destroy_boxed(unsigned char* buffer) {
    delete *reinterpret_cast<T**>(buffer);
  }

  template <typename T>
  static constexpr Ops make_ops() {
    if constexpr (trivial<T>()) {
      return {nullptr, nullptr, true};
    } else if constexpr (stored_inline<T>()) {
      return {&move_inline<T>, &destroy_inline<T>, false};
    } else {
      return {nullptr, &destroy_boxed<T>, false};  // the box pointer moves as bytes
    }
  }
  template <typename T>
  static inline constexpr Ops ops_of = make_ops<T>();

  void move_into(Any& to) noexcept {
    if (ops_ == nullptr) return;
    if (ops_->move != nullptr) {
      ops_->move(buffer_, to.buffer_);
    } else {
      std::memcpy(to.buffer_, buffer_, inline_size);
    }
    to.ops_ = ops_;
    ops_ = nullptr;
  }

  alignas(std::max_align_t) unsigned char buffer_[inline_size];
  const Ops* ops_ = nullptr;
};

// Typed access, as std::any_cast: a pointer form that gives null on another
// type, and a reference or value form that throws std::bad_any_cast.
template <typename T>
T* any_cast(Any* value) noexcept {
  return value != nullptr ? value->get_if<T>() : nullptr;
}
template <typename T>
const T* any_cast(const Any* value) noexcept {
  return value != nullptr ? value->get_if<T>() : nullptr;
}
template <typename T>
T any_cast(Any& value) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  U* held = value.get_if<U>();
  if (held == nullptr) throw std::bad_any_cast();
  return static_cast<T>(*held);
}
template <typename T>
T any_cast(const Any& value) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  const U* held = value.get_if<U>();
  if (held == nullptr) throw std::bad_any_cast();
  return static_cast<T>(*held);
}
template <typename T>
T any_cast(Any&& value) {
  using U = std::remove_cv_t<std::remove_reference_t<T>>;
  U* held = value.get_if<U>();
  if (held == nullptr) throw std::bad_any_cast();
  return static_cast<T>(std::move(*held));
}

}  // namespace peg
