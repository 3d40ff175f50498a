/*
 * Wipes the plain numbers; the Secret members' own destructors run after this body.
 */
#include "auth/tokens.h"

namespace zorv::auth {

Tokens::~Tokens()
{
    wipe(&expires_in, sizeof expires_in);
    wipe(&web_expires_in, sizeof web_expires_in);
    wipe(&refresh_expires_in, sizeof refresh_expires_in);
}

} // namespace zorv::auth
