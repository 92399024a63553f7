# Build-time constants of the build-check deployment: a non-development deployment whose hosts
# are reserved names that never resolve (".invalid") and whose signing key has no secret half
# anywhere. It lets the shipped program be built and checked without trusting the development
# keys; a real deployment copies this folder and sets its own hosts, constants and key.
set(DEPLOY_SCRAMBLE_KEY 0xA7)
set(DEPLOY_RECORD_SEPARATOR 0xB9)
set(DEPLOY_TICKET_KEY_PREFIX "bC4!q")
set(DEPLOY_TICKET_IV_HEX "5e21c7a09b3d48f6e0174ac28d69b3f1")
