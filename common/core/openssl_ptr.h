/*
 * Makes a release function part of a deleter's type, so each unique_ptr alias frees with its own
 * function and no deleter is passed at construction.
 */
#pragma once
// Owners of OpenSSL's objects, each freed by its own function exactly once.
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

template <auto Free>
struct OpenSslFree {
  template <typename T>
  void operator()(T* object) const {
    // unique_ptr never calls this for a null pointer.
    Free(object);
  }
};

using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, OpenSslFree<BN_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree<X509_EXTENSION_free>>;
