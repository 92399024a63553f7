# Build-time constants of the default (local development) deployment.
# Changing the ticket settings makes tickets stored by earlier builds unreadable;
# the scramble bytes must match what the telemetry endpoint decodes.
set(DEPLOY_SCRAMBLE_KEY 0xA7)
set(DEPLOY_RECORD_SEPARATOR 0xB9)
set(DEPLOY_TICKET_KEY_PREFIX "zQ7#k")
set(DEPLOY_TICKET_IV_HEX "3c9a41e07b25d86f12ab4e90c7d35f68")
