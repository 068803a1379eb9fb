// What the programs rely on from each declared call, held against whatever implements it: the
// substitute here, CoreFoundation, CoreGraphics and the Objective-C runtime on a Mac. Only our
// declarations are used, so a failure on a Mac names the assumption that does not hold there.
// Where Apple documents no answer, a test accepts every answer the programs can live with.

#include <stdlib.h>
#include <pwd.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "apple/cf_owner.h"
#include "apple/core_foundation.h"
#include "apple/core_foundation_builders.h"
#include "apple/core_graphics.h"
#include "apple/objc_runtime.h"
#include "tests/support/temp_dir.h"

namespace {

using apple::adopt_cf;
using apple::CfOwner;

// The bytes -[NSString UTF8String] gives, up to the first NUL, copied while the pool lives.
std::optional<std::string> utf8_of(CFStringRef string) {
    const apple::AutoreleasePool pool;
    // A CFString can be used as an NSString, which is why it can receive this message.
    const char* bytes =
        apple::send_returning_c_string(apple::as_object(string), sel_registerName("UTF8String"));
    if (bytes == nullptr) return std::nullopt;
    return std::string(bytes, std::strlen(bytes));
}

// Passes an explicit length, so a NUL inside the bytes goes in with the rest. The owner is empty
// when CoreFoundation refuses the bytes. The final false says that the bytes carry no byte order
// mark to interpret.
CfOwner<CFStringRef> string_of(const std::string& bytes) {
    return adopt_cf(CFStringCreateWithBytes(kCFAllocatorDefault,
                                            reinterpret_cast<const UInt8*>(bytes.data()),
                                            static_cast<CFIndex>(bytes.size()),
                                            kCFStringEncodingUTF8, false));
}

template <typename Value>
CfOwner<CFNumberRef> number_of(CFNumberType type, Value value) {
    // The call reads the value through an untyped pointer, so `type` must match the width and kind
    // of Value; the compiler cannot check that pairing. The number keeps its own copy, so the
    // parameter may go away afterwards.
    return adopt_cf(CFNumberCreate(kCFAllocatorDefault, type, &value));
}

struct Member {
    const char* key;
    CFTypeRef value;  // borrowed; the dictionary takes its own reference
};

// Builds a dictionary from borrowed values and freshly made keys. The caller's values need to live
// only until this returns, because the dictionary retains what it is given.
CfOwner<CFDictionaryRef> dictionary_of(std::initializer_list<Member> members) {
    // Owns the keys until the dictionary has retained them. Growth of this vector moves the owners
    // but not the string objects, so the pointers already in key_refs stay good.
    std::vector<CfOwner<CFStringRef>> keys;
    std::vector<const void*> key_refs;
    std::vector<const void*> value_refs;
    for (const Member& member : members) {
        keys.push_back(string_of(member.key));
        key_refs.push_back(keys.back().get());
        value_refs.push_back(member.value);
    }
    // The CFType callbacks retain keys and values and compare keys with CFEqual. With null
    // callbacks, keys would be compared by address, and a look-up with a separately made key would
    // miss.
    return adopt_cf(CFDictionaryCreate(kCFAllocatorDefault, key_refs.data(), value_refs.data(),
                                       static_cast<CFIndex>(key_refs.size()),
                                       &kCFTypeDictionaryKeyCallBacks,
                                       &kCFTypeDictionaryValueCallBacks));
}

TEST(Contract, StringFromUtf8BytesComesBackUnchangedThroughUTF8String) {
    // Covers the empty string, sequences of two, three and four bytes, the line separator U+2028,
    // quotes, a backslash and control characters. None holds a NUL, so the conversion to
    // std::string below loses nothing.
    const char* const texts[] = {"", "kCGWindowBounds", "com.apple.HIToolbox",
                                 "Gr\u00FC\u00DFe \u2713 \U0001D11E",
                                 "line\xE2\x80\xA8separator", "\"quoted\\\"\x01\x1F"};
    for (const std::string text : texts) {
        SCOPED_TRACE(text);
        const auto string = string_of(text);
        ASSERT_TRUE(string);
        EXPECT_EQ(CFGetTypeID(string.get()), CFStringGetTypeID());
        EXPECT_EQ(utf8_of(string.get()), text);
    }
}

TEST(Contract, StringWithANulInsideEndsAtTheNulThroughUTF8String) {
    // The length 12 is 6 for "before", 1 for the NUL and 5 for "after". Without it std::string
    // would stop at the NUL and the test would prove nothing.
    const auto string = string_of(std::string("before\0after", 12));
    ASSERT_TRUE(string);
    EXPECT_EQ(utf8_of(string.get()), "before");
}

TEST(Contract, InvalidUtf8BytesGiveNoString) {
    // CoreFoundation refuses bytes that are not UTF-8: a byte no UTF-8 holds, an overlong form,
    // a surrogate, a code point above U+10FFFF, a sequence cut short. Not claimed: a lone
    // continuation byte, which the real converter may turn into U+FFFD instead.
    const char* const byte_strings[] = {"\xFF", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"};
    for (const std::string bytes : byte_strings) {
        // PrintToString escapes the bytes, which would not be readable text in a failure message.
        SCOPED_TRACE(testing::PrintToString(bytes));
        EXPECT_FALSE(string_of(bytes));
    }
}

// CFNumberGetType answers with a fixed-width type: a number created as Int reports SInt32, and one
// created as Long reports SInt64 where long has 64 bits. Code that switches on the type must
// therefore expect the fixed-width names.
TEST(Contract, NumberReportsItsStorageTypeNotItsCreationType) {
    // Values outside -1..12, which CoreFoundation may cache under a storage type of its own.
    const std::int64_t big = std::int64_t{1} << 40;
    // The table owns its numbers until the test ends. The braces in long{big} and CFIndex{big}
    // refuse a narrowing conversion, so a platform where those types cannot hold 2^40 fails to
    // compile instead of testing a cut-off value.
    const struct {
        const char* name;
        CfOwner<CFNumberRef> number;
        CFNumberType storage;
    } cases[] = {
        {"SInt32", number_of(kCFNumberSInt32Type, std::int32_t{70000}), kCFNumberSInt32Type},
        {"Int", number_of(kCFNumberIntType, 70000), kCFNumberSInt32Type},
        {"SInt64", number_of(kCFNumberSInt64Type, big), kCFNumberSInt64Type},
        {"Long", number_of(kCFNumberLongType, long{big}), kCFNumberSInt64Type},
        {"LongLong", number_of(kCFNumberLongLongType, static_cast<long long>(big)), kCFNumberSInt64Type},
        {"CFIndex", number_of(kCFNumberCFIndexType, CFIndex{big}), kCFNumberSInt64Type},
        {"SInt8", number_of(kCFNumberSInt8Type, std::int8_t{-100}), kCFNumberSInt8Type},
        {"Char", number_of(kCFNumberCharType, static_cast<char>(100)), kCFNumberSInt8Type},
        {"SInt16", number_of(kCFNumberSInt16Type, std::int16_t{-1000}), kCFNumberSInt16Type},
        {"Short", number_of(kCFNumberShortType, short{1000}), kCFNumberSInt16Type},
        {"Float32", number_of(kCFNumberFloat32Type, 1.5f), kCFNumberFloat32Type},
        {"Float", number_of(kCFNumberFloatType, 1.5f), kCFNumberFloat32Type},
        {"Float64", number_of(kCFNumberFloat64Type, 1.5), kCFNumberFloat64Type},
        {"Double", number_of(kCFNumberDoubleType, 1.5), kCFNumberFloat64Type},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.number);
        EXPECT_EQ(CFGetTypeID(c.number.get()), CFNumberGetTypeID());
        EXPECT_EQ(CFNumberGetType(c.number.get()), c.storage);
    }
}

TEST(Contract, NumberGetValueDeliversExactConversionsAndRefusesLossyOnes) {
    // 2^31 is one above the largest signed 32-bit value, 2147483647, while -2^31 is the smallest
    // one and still fits. The cases probe both sides of each edge.
    const double two_to_31 = 2147483648.0;
    // Expected values are held as double whatever type is asked for; the whole numbers here, up to
    // 2^40, are exact in a double, so the comparison below needs no tolerance.
    const struct {
        const char* name;
        CfOwner<CFNumberRef> number;
        CFNumberType asked;
        std::optional<double> delivered;  // nothing: the call must report false
    } cases[] = {
        {"SInt32 -5 as SInt32", number_of(kCFNumberSInt32Type, std::int32_t{-5}), kCFNumberSInt32Type, -5},
        {"SInt32 -70000 as SInt64", number_of(kCFNumberSInt32Type, std::int32_t{-70000}), kCFNumberSInt64Type, -70000},
        {"SInt64 -5 as SInt32", number_of(kCFNumberSInt64Type, std::int64_t{-5}), kCFNumberSInt32Type, -5},
        {"SInt64 2^40 as SInt64", number_of(kCFNumberSInt64Type, std::int64_t{1} << 40), kCFNumberSInt64Type, 1099511627776.0},
        {"SInt64 2^31 as SInt32", number_of(kCFNumberSInt64Type, std::int64_t{1} << 31), kCFNumberSInt32Type, std::nullopt},
        {"SInt64 -2^31-1 as SInt32", number_of(kCFNumberSInt64Type, -(std::int64_t{1} << 31) - 1), kCFNumberSInt32Type, std::nullopt},
        {"Float64 0.0 as SInt32", number_of(kCFNumberFloat64Type, 0.0), kCFNumberSInt32Type, 0},
        {"Float64 -0.0 as SInt32", number_of(kCFNumberFloat64Type, -0.0), kCFNumberSInt32Type, 0},
        {"Float64 -2^31 as SInt32", number_of(kCFNumberFloat64Type, -two_to_31), kCFNumberSInt32Type, -two_to_31},
        {"Float64 2.5 as SInt64", number_of(kCFNumberFloat64Type, 2.5), kCFNumberSInt64Type, std::nullopt},
        {"Float64 2.5 as Float64", number_of(kCFNumberFloat64Type, 2.5), kCFNumberFloat64Type, 2.5},
        {"SInt32 -7 as Float64", number_of(kCFNumberSInt32Type, std::int32_t{-7}), kCFNumberFloat64Type, -7.0},
        {"Float64 1.5 as SInt32", number_of(kCFNumberFloat64Type, 1.5), kCFNumberSInt32Type, std::nullopt},
        {"Float64 2^31 as SInt32", number_of(kCFNumberFloat64Type, two_to_31), kCFNumberSInt32Type, std::nullopt},
        {"Float64 NaN as SInt32", number_of(kCFNumberFloat64Type, std::nan("")), kCFNumberSInt32Type, std::nullopt},
        {"Float64 NaN as SInt64", number_of(kCFNumberFloat64Type, std::nan("")), kCFNumberSInt64Type, std::nullopt},
        {"Float64 infinity as SInt64", number_of(kCFNumberFloat64Type, std::numeric_limits<double>::infinity()), kCFNumberSInt64Type, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.number);
        // One variable for each width, because CFNumberGetValue writes through an untyped pointer
        // as many bytes as the asked type has. A 64-bit answer written to `narrow` would run past
        // its end.
        std::int32_t narrow = 0;
        std::int64_t wide = 0;
        double real = 0;
        bool delivered = false;
        double value = 0;
        if (c.asked == kCFNumberSInt32Type) {
            delivered = CFNumberGetValue(c.number.get(), c.asked, &narrow) != 0;
            value = narrow;
        } else if (c.asked == kCFNumberSInt64Type) {
            delivered = CFNumberGetValue(c.number.get(), c.asked, &wide) != 0;
            value = static_cast<double>(wide);
        } else {
            delivered = CFNumberGetValue(c.number.get(), c.asked, &real) != 0;
            value = real;
        }
        // Reports a refusal or delivery that was not expected. The value is compared only when
        // both sides have one, so what a refused call left in the variable does not matter.
        EXPECT_EQ(delivered, c.delivered.has_value());
        if (delivered && c.delivered) {
            EXPECT_EQ(value, *c.delivered);
        }
    }
}

// tessik's read depends on this distinction: it accepts only the number type, so a stored boolean
// false must not pass for 0.
TEST(Contract, BooleansAreOfTheirOwnTypeAndKeepTheirTruth) {
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanFalse), CFBooleanGetTypeID());
    EXPECT_NE(CFBooleanGetTypeID(), CFNumberGetTypeID());
    // Truth is tested as non-zero, without assuming which non-zero value the call returns.
    EXPECT_NE(CFBooleanGetValue(kCFBooleanTrue), 0);
    EXPECT_EQ(CFBooleanGetValue(kCFBooleanFalse), 0);
}

TEST(Contract, TypeIdentifiersTellStringsNumbersBooleansAndDictionariesApart) {
    const auto string = string_of("text");
    const auto number = number_of(kCFNumberSInt32Type, std::int32_t{70000});
    const auto dictionary = dictionary_of({{"key", string.get()}});
    // Must stay in the same order as `objects` below, since the loop pairs the two arrays by
    // index.
    const CFTypeID ids[] = {CFStringGetTypeID(), CFNumberGetTypeID(), CFBooleanGetTypeID(),
                            CFDictionaryGetTypeID()};
    const CFTypeRef objects[] = {string.get(), number.get(), kCFBooleanTrue, dictionary.get()};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CFGetTypeID(objects[i]), ids[i]);
        // Starting at i + 1 compares each of the six pairs once and leaves out comparing an
        // identifier with itself.
        for (std::size_t k = i + 1; k < 4; ++k) EXPECT_NE(ids[i], ids[k]);
    }
}

TEST(Contract, DictionaryLookUpFindsPresentKeysByValueAndNothingElse) {
    const auto number = number_of(kCFNumberSInt32Type, std::int32_t{4242});
    const auto name = string_of("Title");
    const auto window = dictionary_of({{"kCGWindowNumber", number.get()}, {"kCGWindowName", name.get()}});
    ASSERT_TRUE(window);

    // A key made apart from the one stored: look-ups compare keys by their text.
    const auto number_key = string_of("kCGWindowNumber");
    // Filled with a borrowed pointer; it stays valid because `window` and `number` both outlive
    // its use, and it must not be released here.
    const void* found = nullptr;
    ASSERT_NE(CFDictionaryGetValueIfPresent(window.get(), number_key.get(), &found), 0);
    EXPECT_EQ(found, number.get());  // borrowed: the very object stored, not a copy

    // One key that was not stored, one that differs only in case, one with a trailing space and an
    // empty one: a match has to be exact. A successful look-up of "kcgwindownumber" would mean
    // case was ignored.
    for (const char* absent : {"kCGWindowBounds", "kcgwindownumber", "kCGWindowNumber ", ""}) {
        SCOPED_TRACE(absent);
        const auto key = string_of(absent);
        const void* slot = nullptr;
        EXPECT_EQ(CFDictionaryGetValueIfPresent(window.get(), key.get(), &slot), 0);
    }
}

// Supplies number objects for the four members and a preset rectangle, so each test can build a
// complete, partial or wrongly typed dictionary and see which fields the conversion touched.
class Bounds : public testing::Test {
protected:
    // The four values differ from each other and are exact in binary, fractions included, so
    // equality checks work; the negative one shows that the sign survives.
    CfOwner<CFNumberRef> x_ = number_of(kCFNumberFloat64Type, -1440.0);
    CfOwner<CFNumberRef> y_ = number_of(kCFNumberFloat64Type, 20.5);
    CfOwner<CFNumberRef> width_ = number_of(kCFNumberFloat64Type, 800.0);
    CfOwner<CFNumberRef> height_ = number_of(kCFNumberFloat64Type, 600.25);

    // A preset of four distinct values that no member holds, so that a field the call zeroes or
    // swaps shows.
    static constexpr CGRect kPreset = {{11.5, 22.5}, {33.5, 44.5}};

    // The rectangle, preset, after the call.
    static CGRect convert(CFDictionaryRef bounds, bool* reported = nullptr) {
        // Starts from a copy of the preset, so a field that still equals it afterwards was either
        // left alone or restored.
        CGRect rect = kPreset;
        const bool result = CGRectMakeWithDictionaryRepresentation(bounds, &rect);
        // Optional, because the tests with an incomplete dictionary make no claim about the
        // returned result.
        if (reported != nullptr) *reported = result;
        return rect;
    }

    // Height is held to the preset alone because the callers give either no Height or one that is
    // not a number. The other three may be filled or not, which allows both an implementation that
    // stops early and one that fills what it can.
    static void expect_height_preset_and_the_rest_preset_or_given(const CGRect& rect) {
        EXPECT_TRUE(rect.origin.x == kPreset.origin.x || rect.origin.x == -1440.0) << rect.origin.x;
        EXPECT_TRUE(rect.origin.y == kPreset.origin.y || rect.origin.y == 20.5) << rect.origin.y;
        EXPECT_TRUE(rect.size.width == kPreset.size.width || rect.size.width == 800.0) << rect.size.width;
        EXPECT_EQ(rect.size.height, kPreset.size.height);
    }
};

TEST_F(Bounds, CompleteDictionaryGivesItsFourMembers) {
    const auto bounds = dictionary_of({{"X", x_.get()}, {"Y", y_.get()}, {"Width", width_.get()},
                                       {"Height", height_.get()}});
    bool reported = false;
    const CGRect rect = convert(bounds.get(), &reported);
    // Only a complete dictionary is required to report success, and then no field may keep its
    // preset.
    EXPECT_TRUE(reported);
    EXPECT_EQ(rect.origin.x, -1440.0);
    EXPECT_EQ(rect.origin.y, 20.5);
    EXPECT_EQ(rect.size.width, 800.0);
    EXPECT_EQ(rect.size.height, 600.25);
}

// The reader takes the rectangle whatever the call reports, so an incomplete dictionary may
// leave a field as preset or fill it from its member, and nothing else.
TEST_F(Bounds, PartialDictionaryLeavesEachFieldPresetOrAsGiven) {
    const auto bounds = dictionary_of({{"X", x_.get()}, {"Y", y_.get()}, {"Width", width_.get()}});
    expect_height_preset_and_the_rest_preset_or_given(convert(bounds.get()));
}

TEST_F(Bounds, NonNumberMemberLeavesItsFieldPreset) {
    // Text that looks like a number: a conversion that parsed it would put 600 in the height,
    // where the check demands 44.5.
    const auto text = string_of("600");
    const auto bounds = dictionary_of({{"X", x_.get()}, {"Y", y_.get()}, {"Width", width_.get()},
                                       {"Height", text.get()}});
    expect_height_preset_and_the_rest_preset_or_given(convert(bounds.get()));
}

// A null receiver is allowed and yields the zero of the return type, so a chain of messages may
// run through a missing object and end in null or 0 without a check at each step.
TEST(Contract, MessageToNilGivesNilZeroOrNull) {
    EXPECT_EQ(apple::send_returning_object(nullptr, sel_registerName("frontmostApplication")), nullptr);
    EXPECT_EQ(apple::send_returning_int32(nullptr, sel_registerName("processIdentifier")), 0);
    EXPECT_EQ(apple::send_returning_c_string(nullptr, sel_registerName("UTF8String")), nullptr);
}

TEST(Contract, SelectorsAreOnePerNameAndNSWorkspaceIsLoaded) {
    // The same name gives the same selector, so selectors can be compared as pointers and
    // registered again at no risk of a mismatch.
    EXPECT_EQ(sel_registerName("UTF8String"), sel_registerName("UTF8String"));
    EXPECT_NE(sel_registerName("UTF8String"), sel_registerName("processIdentifier"));
    // objc_getClass knows only classes that are loaded, so this fails when the framework that
    // defines NSWorkspace is not linked in. The next line shows that an unknown name really gives
    // null.
    EXPECT_NE(objc_getClass("NSWorkspace"), nullptr);
    EXPECT_EQ(objc_getClass("HostHelpersNoSuchClass"), nullptr);
}

// A domain of this test process's own, so tests running side by side (ctest -j) never share
// one: on a Mac XDG_CONFIG_HOME means nothing and every process writes ~/Library/Preferences.
// The substitute keeps its store under a folder of the test's too.
std::string own_domain() { return "org.host-helpers.contract-test." + std::to_string(getpid()); }

// What a domain leaves on disk once empty: CoreFoundation keeps the current user's any-host
// values of a domain in Library/Preferences/<domain>.plist of the account's home directory,
// which $HOME need not name. The substitute's store lives in the test's own folder and goes
// with it.
void remove_domain_file([[maybe_unused]] const std::string& domain) {
#ifdef __APPLE__
    // The leading slash is required because an empty or relative home directory would make unlink
    // act on a path under the current directory. Without an account entry nothing is removed.
    if (const passwd* account = getpwuid(getuid()); account != nullptr && account->pw_dir != nullptr &&
                                                    account->pw_dir[0] == '/') {
        (void)unlink((std::string(account->pw_dir) + "/Library/Preferences/" + domain + ".plist").c_str());
    }
#endif
}

// Gives each test an empty key in a domain of its own and puts the environment back afterwards.
// Tests store with set, synchronize, then read through copy, which hands back an owned object.
class Preferences : public testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("XDG_CONFIG_HOME");
        // Copied into a string at once, because the setenv that follows may invalidate the pointer
        // getenv returned.
        if (old != nullptr) saved_config_home_ = old;
        setenv("XDG_CONFIG_HOME", config_home_.path().c_str(), 1);
        set(nullptr);
        // Makes the removal above take effect, so a value left by an earlier test in this process
        // cannot be read as this one's. If it fails the test body does not run.
        ASSERT_NE(CFPreferencesAppSynchronize(domain_.get()), 0);
    }
    void TearDown() override {
        set(nullptr);
        (void)CFPreferencesAppSynchronize(domain_.get());
        // Comes after the key is removed and synchronized, when the domain has nothing left that
        // needs the file.
        remove_domain_file(own_domain());
        // The optional keeps a variable that was unset apart from one set to empty text; the first
        // is unset again, the second restored as empty.
        if (saved_config_home_) {
            setenv("XDG_CONFIG_HOME", saved_config_home_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
    }

    // A null value removes the key, which SetUp and TearDown use to clear it. The tests
    // synchronize after setting, as this does not do so itself.
    void set(CFPropertyListRef value) {
        CFPreferencesSetValue(key_.get(), value, domain_.get(), kCFPreferencesCurrentUser,
                              kCFPreferencesAnyHost);
    }
    // Takes the domain as a parameter so that a test can also ask a domain where nothing was
    // stored.
    CfOwner<CFPropertyListRef> copy(CFStringRef domain) {
        return adopt_cf(CFPreferencesCopyValue(key_.get(), domain, kCFPreferencesCurrentUser,
                                               kCFPreferencesAnyHost));
    }
    // Follows the same steps as tessik's own read: a null, another type or a number that does not
    // convert exactly gives no value.
    static std::optional<std::int32_t> as_int32(CFPropertyListRef value) {
        if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return std::nullopt;
        std::int32_t result = 0;
        if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &result)) {
            return std::nullopt;
        }
        return result;
    }

    // Declared before the strings and destroyed after them; the folder therefore still exists
    // while TearDown clears the store.
    testing_support::TempDir config_home_;
    std::optional<std::string> saved_config_home_;
    CfOwner<CFStringRef> domain_ = string_of(own_domain());
    // The same name with a suffix, so a store that matched domains by prefix would be caught.
    CfOwner<CFStringRef> other_domain_ = string_of(own_domain() + ".other");
    CfOwner<CFStringRef> key_ = string_of("ContractValue");
};

TEST_F(Preferences, NothingStoredCopiesAsNull) { EXPECT_FALSE(copy(domain_.get())); }

TEST_F(Preferences, SetThenSynchronizeThenCopyGivesTheIntegerBack) {
    // 0 is the value tessik writes, 70000 needs more than 16 bits, and -1 checks the sign. Each
    // round overwrites the last without clearing, so a stale value would show as a mismatch.
    for (const std::int32_t value : {0, 70000, -1}) {
        SCOPED_TRACE(value);
        const auto number = number_of(kCFNumberSInt32Type, value);
        set(number.get());
        EXPECT_NE(CFPreferencesAppSynchronize(domain_.get()), 0);
        // The temporary owner lives until the end of the full expression, so the borrowed pointer
        // is still valid inside as_int32.
        EXPECT_EQ(as_int32(copy(domain_.get()).get()), value);
        // Only the exact domain holds it.
        EXPECT_FALSE(copy(other_domain_.get()));
    }
}

// Whatever kind the store holds comes back as that kind: what tessik reads may be any of them.
TEST_F(Preferences, EachKindComesBackAsItsOwnType) {
    // A letter outside ASCII, a quote and a backslash, characters that a textual store could
    // damage if it did not escape them.
    const auto text = string_of("\u00E9\"\\");
    const auto real = number_of(kCFNumberFloat64Type, -0.25);
    set(text.get());
    (void)CFPreferencesAppSynchronize(domain_.get());
    auto back = copy(domain_.get());
    ASSERT_TRUE(back);
    // An assertion rather than an expectation, since the cast below is only right for a string;
    // the same guard precedes the boolean and number casts.
    ASSERT_EQ(CFGetTypeID(back.get()), CFStringGetTypeID());
    EXPECT_EQ(utf8_of(static_cast<CFStringRef>(back.get())), "\u00E9\"\\");

    set(kCFBooleanFalse);
    (void)CFPreferencesAppSynchronize(domain_.get());
    // The assignment releases the string read before and takes over the new object.
    back = copy(domain_.get());
    ASSERT_TRUE(back);
    ASSERT_EQ(CFGetTypeID(back.get()), CFBooleanGetTypeID());
    // False must come back as a boolean, not as the number 0, or tessik would take it for the
    // value it wants.
    EXPECT_EQ(CFBooleanGetValue(static_cast<CFBooleanRef>(back.get())), 0);

    set(real.get());
    (void)CFPreferencesAppSynchronize(domain_.get());
    back = copy(domain_.get());
    ASSERT_TRUE(back);
    ASSERT_EQ(CFGetTypeID(back.get()), CFNumberGetTypeID());
    double value = 0;
    EXPECT_NE(CFNumberGetValue(static_cast<CFNumberRef>(back.get()), kCFNumberFloat64Type, &value), 0);
    EXPECT_EQ(value, -0.25);
    std::int32_t narrow = 0;
    // -0.25 has no exact integer form, so the call refuses; tessik's read then gives no value
    // instead of a 0 made by rounding.
    EXPECT_EQ(CFNumberGetValue(static_cast<CFNumberRef>(back.get()), kCFNumberSInt32Type, &narrow), 0);
}

TEST_F(Preferences, SettingNullRemovesTheKey) {
    // Stores 0 on purpose: a removal that merely reset the number to zero would still leave an
    // object for copy to find.
    const auto number = number_of(kCFNumberSInt32Type, std::int32_t{0});
    set(number.get());
    ASSERT_NE(CFPreferencesAppSynchronize(domain_.get()), 0);
    // Shows that the value was really there, so that its absence at the end can be put down to the
    // null set in between.
    ASSERT_TRUE(copy(domain_.get()));
    set(nullptr);
    EXPECT_NE(CFPreferencesAppSynchronize(domain_.get()), 0);
    EXPECT_FALSE(copy(domain_.get()));
}

}  // namespace
