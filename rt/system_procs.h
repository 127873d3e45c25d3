// Every procedure the program looks up by name in a system library: rt::LoadProc refuses any
// other name with LibrarySearch::System. The check over the built objects
// (tests/links/objects_check.py) reads the X(...) entries below and holds each name to its rules
// as if the program were linked with it, so what these libraries open is accounted for too.
// Each list is X(library, procedure), the library as its user names it.
#pragma once

// OpenSSL (net/ssl/ssl.cpp): ssl is libssl, crypto libcrypto.
#define MS_SSL_PROCS(X)                      \
  X(ssl, OPENSSL_init_ssl)                   \
  X(ssl, TLS_client_method)                  \
  X(ssl, TLS_server_method)                  \
  X(ssl, SSL_CTX_new)                        \
  X(ssl, SSL_CTX_free)                       \
  X(ssl, SSL_CTX_ctrl)                       \
  X(ssl, SSL_CTX_set_options)                \
  X(ssl, SSL_CTX_use_certificate_chain_file) \
  X(ssl, SSL_CTX_use_PrivateKey_file)        \
  X(ssl, SSL_CTX_check_private_key)          \
  X(ssl, SSL_CTX_set_verify)                 \
  X(ssl, SSL_CTX_set_verify_depth)           \
  X(ssl, SSL_CTX_load_verify_locations)      \
  X(ssl, SSL_CTX_set_default_verify_paths)   \
  X(ssl, SSL_new)                            \
  X(ssl, SSL_free)                           \
  X(ssl, SSL_set_fd)                         \
  X(ssl, SSL_set_connect_state)              \
  X(ssl, SSL_set_accept_state)               \
  X(ssl, SSL_do_handshake)                   \
  X(ssl, SSL_read)                           \
  X(ssl, SSL_write)                          \
  X(ssl, SSL_shutdown)                       \
  X(ssl, SSL_set_quiet_shutdown)             \
  X(ssl, SSL_get_error)                      \
  X(ssl, SSL_ctrl)                           \
  X(ssl, SSL_get1_peer_certificate)          \
  X(ssl, SSL_get_verify_result)              \
  X(ssl, SSL_get_current_cipher)             \
  X(ssl, SSL_CIPHER_get_name)                \
  X(ssl, SSL_get_version)                    \
  X(crypto, OpenSSL_version_num)             \
  X(crypto, OPENSSL_thread_stop)             \
  X(crypto, OpenSSL_version)                 \
  X(crypto, ERR_get_error)                   \
  X(crypto, ERR_error_string_n)              \
  X(crypto, ERR_clear_error)                 \
  X(crypto, X509_get_subject_name)           \
  X(crypto, X509_get_issuer_name)            \
  X(crypto, X509_NAME_oneline)               \
  X(crypto, X509_free)                       \
  X(crypto, X509_get0_notBefore)             \
  X(crypto, X509_get0_notAfter)              \
  X(crypto, ASN1_TIME_to_tm)                 \
  X(crypto, X509_check_host)                 \
  X(crypto, X509_check_ip_asc)               \
  X(crypto, X509_verify_cert_error_string)   \
  X(crypto, CRYPTO_free)

// minizip and, through its dependencies, zlib (xmlstore/zip_api.cpp).
#define MS_ZIP_PROCS(X)              \
  X(zip, zlibVersion)                \
  X(zip, fill_fopen_filefunc)        \
  X(zip, zipOpen2)                   \
  X(zip, zipOpenNewFileInZip)        \
  X(zip, zipOpenNewFileInZip3)       \
  X(zip, zipOpenNewFileInZip4)       \
  X(zip, crc32)                      \
  X(zip, adler32)                    \
  X(zip, zipWriteInFileInZip)        \
  X(zip, zipCloseFileInZipRaw)       \
  X(zip, zipCloseFileInZip)          \
  X(zip, zipClose)                   \
  X(zip, unzOpen2)                   \
  X(zip, unzGetCurrentFileInfo)      \
  X(zip, unzOpenCurrentFilePassword) \
  X(zip, unzOpenCurrentFile2)        \
  X(zip, unzReadCurrentFile)         \
  X(zip, unzCloseCurrentFile)        \
  X(zip, unzClose)                   \
  X(zip, unzGetGlobalInfo)
