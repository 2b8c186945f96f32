#!/usr/bin/python3
# An independent reader of Sorvane containers for the tests: Python's zipfile, JSON,
# PBKDF2, HKDF, key unwrap, RSA-OAEP, ECDH, AES-GCM, ECDSA and zlib check the package,
# every hash, the key id, the root signature and the segments, and compare the protected
# file with the original. Prints "ok".
#
#   tdf_reader.py CONTAINER ORIGINAL none
#   tdf_reader.py CONTAINER ORIGINAL pass PASSWORD
#   tdf_reader.py CONTAINER ORIGINAL key KEY.pem KID
import sys, json, zipfile, base64, hashlib, hmac, struct, zlib
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.keywrap import aes_key_unwrap

container, original, mode = sys.argv[1:4]
secret, kid = (sys.argv[4:6] + ['', ''])[:2]
b64 = lambda b: base64.b64encode(b).decode()
canon = lambda o: json.dumps(o, sort_keys=True, separators=(',', ':'), ensure_ascii=False).encode()
z = zipfile.ZipFile(container)
names = z.namelist()
assert names[:2] == ['0.manifest.json', '0.payload'], names
assert z.getinfo('0.manifest.json').compress_type == zipfile.ZIP_DEFLATED
assert z.getinfo('0.payload').compress_type == zipfile.ZIP_STORED
text, payload = z.read('0.manifest.json'), z.read('0.payload')
m = json.loads(text)
assert m['tdf_spec_version'] == 'SV-TDF-1.0' and m['c14nAlg'] == 'JCS-RFC8785'
assert m['payload']['compressionAlg'] == 'zlib'
assert m['payload']['hash'] == {'alg': 'SHA-256', 'value': b64(hashlib.sha256(payload).digest())}
if 'metadata' in m:
    assert z.getinfo('0.metadata').compress_type == zipfile.ZIP_STORED
    meta = z.read('0.metadata')
    assert m['metadata'] == {'compressionAlg': 'none', 'hash': {'alg': 'SHA-256', 'value': b64(hashlib.sha256(meta).digest())}}
else:
    assert '0.metadata' not in names
unsigned = json.loads(text)
sig = base64.b64decode(unsigned['rootSignature'].pop('sig'))
signed = canon(unsigned)
rs, ei = m['rootSignature'], m['encryptionInformation']
si = ei['segmentIntegrity']
segments = [(s['size'], s['tag']) for s in si['segments']]

def check_certificate_signature():
    cert = x509.load_der_x509_certificate(base64.b64decode(rs['x5c']))
    assert rs['kid'] == hashlib.sha256(cert.public_bytes(serialization.Encoding.DER)).hexdigest().upper()
    h = {'256': hashes.SHA256(), '384': hashes.SHA384(), '512': hashes.SHA512()}[rs['alg'][-3:]]
    if rs['alg'].startswith('ES'):
        n = len(sig) // 2
        der = encode_dss_signature(int.from_bytes(sig[:n], 'big'), int.from_bytes(sig[n:], 'big'))
        cert.public_key().verify(der, signed, ec.ECDSA(h))
    else:
        cert.public_key().verify(sig, signed, padding.PKCS1v15(), h)

chunks, pos = [], 0
if m['payload']['isEncrypted']:
    method = ei['method']
    assert (method['algorithm'], method['ivDerivation'], method['keyDerivation']) == \
        ('AES-256-GCM', 'sha256-base-iv-plus-segment-counter', 'HKDF-SHA256')
    assert si['hashAlg'] == 'GMAC'
    assert si['aad'] == {'profile': 'SV-TDF-segment-aad-v1', 'fields': ['aadProfile', 'objectId', 'payloadUrl']}
    iv = base64.b64decode(method['iv'])
    if mode == 'pass':
        e = [k for k in ei['keyAccess'] if k['accessMode'] == 'pass'][0]
        assert e['wrappingAlg'] == 'PBES2-HS256+A256KW' and e['p2c'] == 600000
        kek = hashlib.pbkdf2_hmac('sha256', secret.encode(), base64.b64decode(e['p2s']), e['p2c'], 32)
        dek = aes_key_unwrap(kek, base64.b64decode(e['wrappedKey']))
    else:
        e = [k for k in ei['keyAccess'] if k['accessMode'] == 'cert' and k['kid'] == kid][0]
        key = serialization.load_pem_private_key(open(secret, 'rb').read(), None)
        wrapped = base64.b64decode(e['wrappedKey'])
        if e['wrappingAlg'] == 'RSA-OAEP-256':
            dek = key.decrypt(wrapped, padding.OAEP(padding.MGF1(hashes.SHA256()), hashes.SHA256(), None))
        else:
            assert e['wrappingAlg'] == 'ECDH-ES+A256KW'
            eph = serialization.load_der_public_key(base64.b64decode(e['ephemeralPublicKey']))
            shared = key.exchange(ec.ECDH(), eph)
            kek = HKDF(hashes.SHA256(), 32, None, b'Sorvane-TDF-ECDH-KeyWrap-KEK-v1').derive(shared)
            dek = aes_key_unwrap(kek, wrapped)
    assert method['contentEncryptionKeyId'] == b64(hmac.new(iv, dek, hashlib.sha256).digest())
    if rs['alg'] == 'HS256':
        root = HKDF(hashes.SHA256(), 32, iv, b'-2').derive(dek)
        assert hmac.compare_digest(hmac.new(root, signed, hashlib.sha256).digest(), sig)
    else:
        check_certificate_signature()
    aad = json.dumps({'aadProfile': 'SV-TDF-segment-aad-v1', 'objectId': m['objectId'], 'payloadUrl': '0.payload'},
                     separators=(',', ':')).encode()
    gcm = AESGCM(dek)
    for i, (size, tag) in enumerate(segments):
        stored = payload[pos:pos + size]
        assert b64(stored[-16:]) == tag
        chunks.append(gcm.decrypt(hashlib.sha256(iv + struct.pack('<I', i)).digest()[:12], stored, aad))
        pos += size
else:
    assert 'method' not in ei and 'keyAccess' not in ei and 'aad' not in si and si['hashAlg'] == 'SHA-256'
    check_certificate_signature()
    for size, tag in segments:
        chunk = payload[pos:pos + size]
        assert b64(hashlib.sha256(chunk).digest()) == tag
        chunks.append(chunk)
        pos += size
assert pos == len(payload)
plain = zlib.decompress(b''.join(chunks))
assert plain == open(original, 'rb').read()
assert m['payload']['source']['fileSize'] == len(plain)
print('ok')
