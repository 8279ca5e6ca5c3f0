# Links `target` (or, with scope INTERFACE, what links it) with the send
# capture's wrappers (sendcapture.h): the networking library's calls below
# reach the __wrap_ functions there.
function(tessarin_wrap_sends target scope)
  foreach(call SDLNet_UDP_Send SDLNet_UDP_Bind SDLNet_UDP_Unbind SDLNet_UDP_Open SDLNet_UDP_Close
               SDLNet_AllocPacket SDLNet_FreePacket)
    target_link_options(${target} ${scope} -Wl,--wrap=${call})
  endforeach()
endfunction()
