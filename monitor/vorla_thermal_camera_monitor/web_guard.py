"""What keeps the web view safe when it is reachable: the token, the hosts a
request may name, the origins a page may come from."""
from __future__ import annotations

import hashlib
import hmac
import ipaddress

__all__ = ["Guard", "is_loopback", "MIN_TOKEN_LENGTH"]

MIN_TOKEN_LENGTH = 12


def is_loopback(address: str) -> bool:
    if address == "localhost":
        return True
    try:
        return ipaddress.ip_address(address.strip("[]")).is_loopback
    except ValueError:
        return False


class Guard:
    """Checks of one server: `token` None means none is asked for (loopback only)."""

    def __init__(self, listen: str, port: int, token: str | None) -> None:
        if not is_loopback(listen) and token is None:
            raise ValueError(f"listening on {listen} lets other machines in: give a token "
                             "(--token-file FILE, or VORLA_MONITOR_TOKEN) that every viewer must present")
        if token is not None and len(token) < MIN_TOKEN_LENGTH:
            raise ValueError(f"the token is shorter than {MIN_TOKEN_LENGTH} characters")
        self.loopback_only = is_loopback(listen)
        self.port = port
        # Digests of equal length, compared in constant time: neither the
        # token's length nor its leading characters show in response times.
        self._digest = None if token is None else hashlib.sha256(token.encode()).digest()

    @property
    def token_required(self) -> bool:
        return self._digest is not None

    def token_ok(self, offered: str | None) -> bool:
        if self._digest is None:
            return True
        if offered is None:
            return False
        return hmac.compare_digest(hashlib.sha256(offered.encode()).digest(), self._digest)

    def bearer_ok(self, authorization: str | None) -> bool:
        if self._digest is None:
            return True
        scheme, _, value = (authorization or "").partition(" ")
        return scheme.lower() == "bearer" and self.token_ok(value.strip())

    def host_ok(self, host: str | None) -> bool:
        """A page served on loopback answers only to loopback names: a foreign
        name resolving to 127.0.0.1 (DNS rebinding) is refused. Any port: an
        SSH tunnel may forward another local port to this one."""
        if not self.loopback_only:
            return True
        if host is None:
            return False
        name = host if host.endswith("]") else host.rpartition(":")[0] or host
        return is_loopback(name)

    def origin_ok(self, origin: str | None, host: str | None) -> bool:
        """A browser request from another site carries that site's Origin:
        only the page's own origin may post or open the WebSocket. Programs
        that send no Origin are left to the token."""
        if origin is None:
            return True
        return host is not None and origin in (f"http://{host}", f"https://{host}")
