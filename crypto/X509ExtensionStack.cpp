/*
 * Owns an OpenSSL stack of extensions together with the extensions in it, and destroy frees both.
 * push moves a valid extension into the stack, and extensions hands out independent copies that
 * callers may add elsewhere. subjectAltName decodes the subjectAltName entry into a new holder.
 */
#include "crypto/X509ExtensionStack.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

namespace zr {
namespace crypto {

X509ExtensionStack::X509ExtensionStack(STACK_OF(X509_EXTENSION)* stack)
    : stack(stack != nullptr ? stack : sk_X509_EXTENSION_new_null())
{
}

X509ExtensionStack::X509ExtensionStack(X509ExtensionStack&& other) noexcept : stack(other.stack)
{
    other.stack = nullptr;
}

X509ExtensionStack& X509ExtensionStack::operator=(X509ExtensionStack&& other) noexcept
{
    if (this != &other) {
        destroy();
        stack = other.stack;
        other.stack = nullptr;
    }
    return *this;
}

X509ExtensionStack::~X509ExtensionStack()
{
    destroy();
}

void X509ExtensionStack::destroy()
{
    // Frees each extension, then the stack itself; a null stack is accepted.
    sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free);
    stack = nullptr;
}

bool X509ExtensionStack::push(X509Extension& extension)
{
    if (stack == nullptr || !extension.isValid())
        return false;
    // The push returns the new count, or 0 on failure; the holder lets go only after success, so
    // on failure it still owns the extension.
    if (sk_X509_EXTENSION_push(stack, extension.get()) <= 0)
        return false;
    extension.release();
    return true;
}

std::vector<X509Extension> X509ExtensionStack::extensions() const
{
    std::vector<X509Extension> out;
    // A null stack reports -1 entries, so the loop does not run and the vector is empty.
    for (int i = 0; i < sk_X509_EXTENSION_num(stack); ++i) {
        X509_EXTENSION* copy = X509_EXTENSION_dup(sk_X509_EXTENSION_value(stack, i));
        if (copy == nullptr)
            continue;
        // A copy that turns out invalid is freed by its holder when it goes out of scope.
        X509Extension holder(copy);
        if (holder.isValid())
            out.push_back(std::move(holder));
    }
    return out;
}

X509SubjectAltName X509ExtensionStack::subjectAltName() const
{
    // X509V3_get_d2i returns the decoded names, or null when no single subjectAltName entry is
    // found.
    void* names = stack != nullptr ? X509V3_get_d2i(stack, NID_subject_alt_name, nullptr, nullptr) : nullptr;
    return X509SubjectAltName(static_cast<GENERAL_NAMES*>(names));
}

} // namespace crypto
} // namespace zr
