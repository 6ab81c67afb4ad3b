// std_compat.h: the C++20 library calls that the library uses and that
// emscripten 3.1.6's libc++ lacks, forced into every library source of the
// WebAssembly build (-include); elsewhere it adds nothing.
#ifndef QUARRIN_WEB_STD_COMPAT_H
#define QUARRIN_WEB_STD_COMPAT_H

#include <cstddef>
#include <memory>
#include <type_traits>

#ifndef __cpp_lib_smart_ptr_for_overwrite
namespace std {
// As the standard's: the array's elements are default-initialised, not zeroed.
template <class T>
    requires is_unbounded_array_v<T>
unique_ptr<T> make_unique_for_overwrite(size_t count) {
    return unique_ptr<T>(new remove_extent_t<T>[count]);
}
template <class T>
    requires(!is_array_v<T>)
unique_ptr<T> make_unique_for_overwrite() {
    return unique_ptr<T>(new T);
}
}  // namespace std
#endif

#endif  // QUARRIN_WEB_STD_COMPAT_H
